// Handing a received UDP datagram to its socket: three passes over the
// socket list, then the length and checksum tests, then delivery.
#include <cstring>

#include "ip/ip_header.h"
#include "transport/udp_internal.h"

namespace {

void check_guards(const SockCommon* s) {
    if ((s->guard1 != UDP_GUARD1 || s->guard2 != UDP_GUARD2) && debug_messages != 0)
        console_text("chain error in udp\r\n");
}

// First pass: a socket bound to exactly this sender and destination.
SockCommon* find_exact(IpAddr source, IpAddr destination, uint16_t source_port,
                       uint16_t destination_port) {
    for (SockCommon* s = udp_sockets; s != nullptr; s = s->next) {
        check_guards(s);
        if (s->peer_port != 0 && destination_port == s->local_port &&
            source_port == s->peer_port && destination == s->local_ip && source == s->peer_ip)
            return s;
    }
    return nullptr;
}

// Later passes: the first socket on the port whose peer address is peer_ip.
SockCommon* find_by_peer(IpAddr peer_ip, uint16_t destination_port) {
    for (SockCommon* s = udp_sockets; s != nullptr; s = s->next)
        if (s->peer_ip == peer_ip && s->local_port == destination_port) return s;
    return nullptr;
}

}  // namespace

void udp_input(const uint8_t* ip, uint16_t length) {
    IpExtent extent;
    if (!ip_check_extent(ip, length, extent)) return;
    // The ports and the length must have arrived before anything is looked up.
    if (extent.total_length - extent.header_length < UDP_HEADER) return;
    const uint8_t* udp = ip + extent.header_length;

    IpAddr source = wire_get32(ip + IP_SOURCE);
    IpAddr destination = wire_get32(ip + IP_DESTINATION);
    // While the host has no address yet (BOOTP), every destination is taken.
    if (!link_is_own_address(destination, OWN_ADDRESS_ANY_WHILE_UNSET)) return;

    uint16_t source_port = wire_get16(udp + UDP_SOURCE_PORT);
    uint16_t destination_port = wire_get16(udp + UDP_DESTINATION_PORT);
    uint16_t udp_length = wire_get16(udp + UDP_LENGTH);

    SockCommon* socket = find_exact(source, destination, source_port, destination_port);
    if (receive_hook != nullptr) receive_hook(socket, ip, udp, 0, extent.total_length);

    if (socket == nullptr) {
        socket = find_by_peer(0, destination_port);
        if (socket != nullptr) {
            // The socket is bound to its first sender for good. Resolving
            // may poll the network, but this frame stays taken meanwhile.
            if (resolve_link_addr(source, &socket->peer_hw)) {
                socket->peer_ip = source;
                socket->peer_port = source_port;
            }
            socket->local_ip = destination;
        }
    }
    if (socket == nullptr) socket = find_by_peer(0xFFFFFFFFu, destination_port);
    if (socket == nullptr) {
        if (debug_messages != 0) console_text("discarding...");
        return;
    }

    if (udp_length < UDP_HEADER || udp_length > extent.total_length - extent.header_length) return;

    // The pseudo-header carries the UDP length as received.
    PseudoHeader pseudo{};
    std::memcpy(&pseudo.source, ip + IP_SOURCE, 4);
    std::memcpy(&pseudo.destination, ip + IP_DESTINATION, 4);
    pseudo.protocol = IP_PROTOCOL_UDP;
    std::memcpy(&pseudo.length, udp + UDP_LENGTH, 2);
    // A checksum field of 0 means the sender computed none.
    if (wire_get16(udp + UDP_CHECKSUM) != 0 && udp_checksum_sum(pseudo, udp, udp_length) != 0xFFFF)
        return;

    int16_t payload_length = static_cast<int16_t>(udp_length - UDP_HEADER);
    if (payload_length == 0) return;
    uint8_t* payload = const_cast<uint8_t*>(udp + UDP_HEADER);

    if (socket->rx_handler != nullptr) {
        socket->rx_handler(socket, payload, payload_length, &pseudo, udp);
        return;
    }

    int16_t count = payload_length;
    if (count > socket->rx_capacity) count = socket->rx_capacity;
    if (count < 0 || socket->rx_data == nullptr) count = 0;
    if (count > 0) std::memcpy(socket->rx_data, payload, static_cast<size_t>(count));
    socket->rx_len = count;
}
