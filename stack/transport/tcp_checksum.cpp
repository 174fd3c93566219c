// TCP checksums: the pseudo-header joined to the segment, and the checksum
// of a segment built in place.
#include <cstring>

#include "transport/tcp_internal.h"

uint16_t tcp_checksum_sum(const uint8_t* ip, const uint8_t* tcp, uint16_t tcp_length) {
    // The pseudo-header (12 bytes, network order) followed by the sum over
    // the segment as a 13th and 14th byte, summed once more.
    uint8_t pseudo[14];
    std::memcpy(pseudo, ip + IP_SOURCE, 8);
    pseudo[8] = 0;
    pseudo[9] = IP_PROTOCOL_TCP;
    wire_put16(pseudo + 10, tcp_length);
    uint16_t segment_sum = ones_complement_sum(tcp, tcp_length);
    std::memcpy(pseudo + 12, &segment_sum, 2);
    return ones_complement_sum(pseudo, sizeof pseudo);
}

void tcp_seal_datagram(uint8_t* ip, uint16_t total_length) {
    uint16_t header = ip_header_length(ip);
    uint8_t* tcp = ip + header;
    uint16_t tcp_sum =
        static_cast<uint16_t>(~tcp_checksum_sum(ip, tcp, static_cast<uint16_t>(total_length - header)));
    std::memcpy(tcp + TCP_CHECKSUM, &tcp_sum, 2);
}
