// The pcap trace: every frame sent or received goes to a capture file, as
// it stood on the wire except that registered secrets are overwritten with
// "*" (so the checksums over them no longer match), also one split across
// the segments of a stream. When secrets were lost (more than the table
// holds) nothing past the headers is written.
#include <cstring>

#include "trace/trace_internal.h"

namespace {

constexpr uint16_t ETHERNET_HEADER = 14;

// The copy that is masked and written, its one-flag-per-byte mask, and the
// marks of its payload as a part of its stream.
struct PcapBuffers {
    uint8_t frame[TX_FRAME_SIZE] = {};
    uint8_t mask[TX_FRAME_SIZE] = {};
    uint8_t stream_mask[TX_FRAME_SIZE] = {};
};
PcapBuffers pcap_buffers;

uint8_t (&pcap_frame)[TX_FRAME_SIZE] = pcap_buffers.frame;
uint8_t (&pcap_mask)[TX_FRAME_SIZE] = pcap_buffers.mask;
uint8_t (&stream_mask)[TX_FRAME_SIZE] = pcap_buffers.stream_mask;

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
    case IP_PROTOCOL_TCP:
        if (length >= after_ip + 13u) transport = (frame[after_ip + 12] >> 4) * 4u;
        break;
    case IP_PROTOCOL_UDP:
    case IP_PROTOCOL_ICMP:
        transport = 8;
        break;
    default:
        break;
    }
    return at_most(link + ip_length + transport, length);
}

// Adds to pcap_mask the secrets in the payload of an unfragmented IPv4 TCP
// or UDP datagram that began or go on in the stream's other segments. The
// payload ends where the IP datagram does, before any link padding.
void mark_stream_payload(uint16_t kept) {
    uint16_t link = link_class == 6 ? 0 : ETHERNET_HEADER;
    if (kept < link + 20u) return;
    if (link != 0 && (pcap_frame[12] != 0x08 || pcap_frame[13] != 0x00)) return;
    const uint8_t* ip = pcap_frame + link;
    uint32_t ip_length = (ip[0] & 0x0F) * 4u;
    if ((ip[0] >> 4) != 4 || ip_length < 20 || (wire_get16(ip + 6) & 0x3FFF) != 0) return;
    uint32_t least_transport = ip[9] == IP_PROTOCOL_TCP ? 20 : ip[9] == IP_PROTOCOL_UDP ? 8 : 0;
    if (least_transport == 0) return;
    uint32_t headers = header_bytes(pcap_frame, kept);
    uint32_t end = link + wire_get16(ip + 2);
    if (end > kept) end = kept;
    if (headers < link + ip_length + least_transport || end <= headers) return;
    uint16_t length = static_cast<uint16_t>(end - headers);
    if (!trace_mark_stream(ip, ip + ip_length, pcap_frame + headers, length, stream_mask)) return;
    for (uint16_t i = 0; i < length; ++i) pcap_mask[headers + i] |= stream_mask[i];
}

void capture_frame(const uint8_t* frame, uint16_t length) {
    uint16_t kept = at_most(length, TX_FRAME_SIZE);
    std::memcpy(pcap_frame, frame, kept);
    if (trace_mark_secrets(pcap_frame, kept, pcap_mask, false)) {
        mark_stream_payload(kept);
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

// Back to the values the program is loaded with (for tests); a capture
// file left open is closed.
void trace_pcap_reset() {
    host_pcap_close();
    pcap_buffers = PcapBuffers{};
}
