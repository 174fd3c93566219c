// The pcap trace: every frame sent or received goes to a capture file, as
// it stood on the wire except that registered secrets are overwritten with
// "*" (so the checksums over them no longer match). When secrets were lost
// (more than the table holds) nothing past the headers is written.
#include <cstring>

#include "host.h"
#include "trace_internal.h"

namespace {

constexpr uint16_t ETHERNET_HEADER = 14;
constexpr uint8_t PROTOCOL_ICMP = 1;
constexpr uint8_t PROTOCOL_TCP = 6;
constexpr uint8_t PROTOCOL_UDP = 17;

// The copy that is masked and written, and its one-flag-per-byte mask.
uint8_t pcap_frame[TX_FRAME_SIZE];
uint8_t pcap_mask[TX_FRAME_SIZE];

uint16_t at_most(uint32_t value, uint16_t limit) {
    return value < limit ? static_cast<uint16_t>(value) : limit;
}

// How many leading bytes of the frame are headers: the link header, then
// for IPv4 the IP header and the TCP, UDP or ICMP header behind it. ARP is
// all header; any other type is cut after the link header.
uint16_t header_bytes(const uint8_t* frame, uint16_t length) {
    uint16_t link = link_class == 6 ? 0 : ETHERNET_HEADER;
    if (length <= link) return length;
    if (link != 0) {
        if (frame[12] == 0x08 && frame[13] == 0x06) return length;  // ARP
        if (frame[12] != 0x08 || frame[13] != 0x00) return link;
    }
    const uint8_t* ip = frame + link;
    uint32_t ip_length = (ip[0] & 0x0F) * 4u;
    if (length < link + 20u) return link;
    uint32_t transport = 0;
    uint16_t after_ip = at_most(link + ip_length, length);
    switch (ip[9]) {
    case PROTOCOL_TCP:
        if (length >= after_ip + 13u) transport = (frame[after_ip + 12] >> 4) * 4u;
        break;
    case PROTOCOL_UDP:
    case PROTOCOL_ICMP:
        transport = 8;
        break;
    default:
        break;
    }
    return at_most(link + ip_length + transport, length);
}

void capture_frame(const uint8_t* frame, uint16_t length) {
    uint16_t kept = at_most(length, TX_FRAME_SIZE);
    std::memcpy(pcap_frame, frame, kept);
    if (trace_mark_secrets(pcap_frame, kept, pcap_mask)) {
        for (uint16_t i = 0; i < kept; ++i)
            if (pcap_mask[i]) pcap_frame[i] = '*';
    } else {
        kept = header_bytes(pcap_frame, kept);
    }
    host_pcap_write(pcap_frame, kept, length);
}

}  // namespace

int trace_pcap_open(const char* path) {
    if (host_pcap_is_open()) return 0;
    uint32_t link_type = link_class == 6 ? HOST_PCAP_RAW_IP : HOST_PCAP_ETHERNET;
    if (!host_pcap_open(path, link_type)) {
        console_text("Unable to open pcap file '");
        console_text(path);
        console_text("'\n\r");
        return 1;
    }
    frame_capture_hook = capture_frame;
    return 0;
}

void trace_pcap_from_environment() {
    const char* path = host_getenv("ZEPNET_PCAP");
    if (path != nullptr && path[0] != '\0') trace_pcap_open(path);
}
