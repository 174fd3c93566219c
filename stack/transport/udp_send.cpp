// Sending one UDP datagram from a socket, built in place in the transmit frame.
#include <cstring>

#include "ip/ip_header.h"
#include "transport/udp_internal.h"

uint16_t udp_checksum_sum(const PseudoHeader& pseudo, const uint8_t* udp, uint16_t length) {
    // The data's sum is folded in as a 13th and 14th byte behind the
    // pseudo-header.
    uint8_t words[sizeof(PseudoHeader) + 2];
    std::memcpy(words, &pseudo, sizeof pseudo);
    uint16_t data_sum = ones_complement_sum(udp, length);
    std::memcpy(words + sizeof pseudo, &data_sum, 2);
    return ones_complement_sum(words, sizeof words);
}

int udp_send_datagram(UdpSocket* socket, const uint8_t* data, uint16_t length) {
    // One datagram travels in one frame: a longer payload is cut to what
    // fits, and the count actually sent is returned.
    if (length > UDP_MAX_PAYLOAD) length = UDP_MAX_PAYLOAD;
    uint16_t udp_length = static_cast<uint16_t>(length + UDP_HEADER);
    uint16_t total_length = static_cast<uint16_t>(udp_length + IP_MIN_HEADER);

    uint8_t* ip = frame_prepare(&socket->peer_hw, FRAME_TYPE_IP);
    uint8_t* udp = ip + IP_MIN_HEADER;
    wire_put16(udp + UDP_SOURCE_PORT, socket->local_port);
    wire_put16(udp + UDP_DESTINATION_PORT, socket->peer_port);
    wire_put16(udp + UDP_LENGTH, udp_length);
    if (length != 0) std::memcpy(udp + UDP_HEADER, data, length);

    ++ip_ident;
    ip_write_header(ip, {total_length, ip_ident, 0, UDP_TTL, IP_PROTOCOL_UDP, socket->local_ip,
                         socket->peer_ip});

    if ((socket->mode & MODE_UDP_NO_CHECKSUM) == 0) {
        PseudoHeader pseudo{};
        std::memcpy(&pseudo.source, ip + IP_SOURCE, 4);
        std::memcpy(&pseudo.destination, ip + IP_DESTINATION, 4);
        pseudo.protocol = IP_PROTOCOL_UDP;
        pseudo.length = byte_swap16(udp_length);
        uint16_t checksum = static_cast<uint16_t>(~udp_checksum_sum(pseudo, udp, udp_length));
        // A computed checksum of 0 goes out as all ones: 0 means "none".
        if (checksum == 0) checksum = 0xFFFF;
        std::memcpy(udp + UDP_CHECKSUM, &checksum, 2);
    }

    if (transmit_hook != nullptr) transmit_hook(socket, ip, udp, 0, total_length);
    frame_send(total_length);
    return length;
}
