// ICMP input: the checksum test, echo requests, console reports, and errors
// passed on to UDP and TCP.
#include "ip/icmp_internal.h"
#include "ip/ip_header.h"

namespace {

// The errors that concern a transport go to its routine, when installed.
void icmp_tell_tcp(const uint8_t* embedded, uint16_t length, int kind, const char* text,
                   IpAddr gateway) {
    // When TCP has no notify routine installed, the error is still reported on the console but TCP
    // is not told.
    if (ip_transport.tcp_icmp_notify != nullptr)
        ip_transport.tcp_icmp_notify(embedded, length, kind, text, gateway);
}

void icmp_tell_udp(const uint8_t* embedded, uint16_t length) {
    if (ip_transport.udp_icmp_unreachable != nullptr)
        ip_transport.udp_icmp_unreachable(embedded, length);
}

// Each text table is indexed by the message code, so code 3 gives "Port Unreachable".
const char* const unreachable_texts[] = {
    "Network Unreachable",   "Host Unreachable",
    "Protocol Unreachable",  "Port Unreachable",
    "Fragmentation needed and DF set", "Source Route Failed",
};
const char* const time_exceeded_texts[] = {
    "TTL exceeded in transit",
    "Frag ReAsm time exceeded",
};
const char* const redirect_texts[] = {
    "Redirect for Network",
    "Redirect for Host",
    "Redirect for TOS and Network",
    "Redirect for TOS and Host",
};

// These counts bound the code before it indexes a table and must equal the table sizes (6, 2 and
// 4).
constexpr uint8_t UNREACHABLE_CODES = 6;
constexpr uint8_t TIME_EXCEEDED_CODES = 2;
constexpr uint8_t REDIRECT_CODES = 4;

// The datagram quoted in an error message: where it starts, how many of its
// bytes arrived, and its protocol (0 when not even a whole IP header came).
struct Embedded {
    const uint8_t* ip;
    uint16_t length;
    uint8_t protocol;
};

// The caller must have checked that message_length is at least ICMP_HEADER, or the length
// subtraction would wrap. The protocol byte is read only when a whole 20-byte quoted header
// arrived; otherwise it stays 0 and neither transport is told.
Embedded embedded_of(const uint8_t* message, uint16_t message_length) {
    Embedded embedded{message + ICMP_HEADER,
                      static_cast<uint16_t>(message_length - ICMP_HEADER), 0};
    if (embedded.length >= IP_MIN_HEADER) embedded.protocol = embedded.ip[IP_PROTOCOL];
    return embedded;
}

void debug_report(const char* text) {
    if (debug_messages != 0) icmp_report(text);
}

}  // namespace

void icmp_input(const uint8_t* ip, uint16_t length) {
    // A message claiming more bytes than its frame holds is dropped: it is
    // neither checksummed nor echoed beyond the frame.
    IpExtent extent;
    // The extent also gives the total length, so Ethernet padding past it is neither checksummed
    // nor echoed.
    if (!ip_check_extent(ip, length, extent)) return;
    const uint8_t* message = ip + extent.header_length;
    uint16_t message_length = static_cast<uint16_t>(extent.total_length - extent.header_length);

    // The sum runs over the whole message, checksum field included, and a correct message sums to
    // 0xFFFF. It is taken before the length test, so a short message with a bad sum is still
    // reported.
    if (ones_complement_sum(message, message_length) != 0xFFFF) {
        console_text("ICMP received with bad checksum\n\r");
        return;
    }
    // A message shorter than 8 bytes has no room for the quoted datagram that embedded_of takes
    // from byte 8 on.
    if (message_length < ICMP_HEADER) return;

    uint8_t type = message[0];
    uint8_t code = message[1];
    Embedded embedded = embedded_of(message, message_length);

    switch (type) {
    case ICMP_UNREACHABLE:
        // An unknown code, such as 6, is dropped silently rather than reading past the table.
        if (code >= UNREACHABLE_CODES) return;
        icmp_report(unreachable_texts[code]);
        if (embedded.protocol == IP_PROTOCOL_TCP)
            icmp_tell_tcp(embedded.ip, embedded.length, ICMP_KIND_UNREACHABLE,
                          unreachable_texts[code], 0);
        else if (embedded.protocol == IP_PROTOCOL_UDP)
            icmp_tell_udp(embedded.ip, embedded.length);
        return;
    case ICMP_SOURCE_QUENCH:
        debug_report("Source Quench");
        if (embedded.protocol == IP_PROTOCOL_TCP)
            icmp_tell_tcp(embedded.ip, embedded.length, ICMP_KIND_QUENCH, nullptr, 0);
        return;
    case ICMP_REDIRECT:
        if (code >= REDIRECT_CODES) return;
        if (embedded.protocol == IP_PROTOCOL_TCP)
            icmp_tell_tcp(embedded.ip, embedded.length, ICMP_KIND_REDIRECT, nullptr,
                          wire_get32(message + 4));
        debug_report(redirect_texts[code]);
        return;
    case ICMP_ECHO_REQUEST:
        icmp_echo_reply(ip, message, message_length);
        return;
    case ICMP_TIME_EXCEEDED:
        if (code >= TIME_EXCEEDED_CODES) return;
        icmp_report(time_exceeded_texts[code]);
        if (embedded.protocol == IP_PROTOCOL_TCP)
            icmp_tell_tcp(embedded.ip, embedded.length, ICMP_KIND_UNREACHABLE, nullptr, 0);
        return;
    // These types are only reported on the console; nothing is sent back.
    case ICMP_PARAMETER_PROBLEM: icmp_report("IP Parameter problem"); return;
    case ICMP_TIMESTAMP_REQUEST: icmp_report("Timestamp message"); return;
    case ICMP_TIMESTAMP_REPLY: icmp_report("Timestamp reply"); return;
    case ICMP_INFO_REQUEST: icmp_report("Info requested"); return;
    case ICMP_INFO_REPLY: icmp_report("Info reply"); return;
    default: return;
    }
}
