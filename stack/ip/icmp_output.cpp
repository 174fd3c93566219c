// What ICMP sends (echo replies only) and how it reports on the console.
#include <cstring>

#include "ip/icmp_internal.h"
#include "ip/ip_header.h"

void icmp_report(const char* text) {
    console_text("\n\rICMP: ");
    console_text(text);
    console_text("\n\r");
}

int icmp_transmit(uint8_t* payload, uint32_t source, uint32_t destination, uint16_t length) {
    uint8_t* message = payload + IP_MIN_HEADER;
    message[ICMP_CHECKSUM] = 0;
    message[ICMP_CHECKSUM + 1] = 0;
    uint16_t sum = static_cast<uint16_t>(~ones_complement_sum(message, length));
    std::memcpy(message + ICMP_CHECKSUM, &sum, 2);

    // The addresses arrive in network order.
    ip_write_header(payload, {static_cast<uint16_t>(length + IP_MIN_HEADER), icmp_ident++, 0,
                              ICMP_TTL, IP_PROTOCOL_ICMP, byte_swap32(source),
                              byte_swap32(destination)});
    return frame_send(static_cast<uint16_t>(length + IP_MIN_HEADER));
}

void icmp_echo_reply(const uint8_t* ip, const uint8_t* message, uint16_t message_length) {
    // Straight back to the Ethernet address the request came from.
    uint8_t* payload = frame_prepare(frame_source_addr(ip), FRAME_TYPE_IP);
    // The reply has no IP options, so the message may lie further forward
    // than in the request; the transmit buffer always has room for it.
    uint16_t room = static_cast<uint16_t>(tx_frame + TX_FRAME_SIZE - payload - IP_MIN_HEADER);
    if (message_length > room) return;
    std::memcpy(payload + IP_MIN_HEADER, message, message_length);
    payload[IP_MIN_HEADER] = ICMP_ECHO_REPLY;

    uint32_t source;
    uint32_t destination;
    std::memcpy(&source, ip + IP_DESTINATION, 4);
    std::memcpy(&destination, ip + IP_SOURCE, 4);
    icmp_transmit(payload, source, destination, message_length);
}
