// Opening, closing and reading UDP sockets, and what an ICMP
// destination-unreachable does to one.
#include <cstring>

#include "ip/ip_header.h"
#include "transport/udp_internal.h"

// Clears the record, gives it a local port (pick_local_port when 0) and pushes it on the front of
// udp_sockets; returns 1, or 0 when the peer's link address cannot be resolved, and then the
// record stays off the list.
int udp_sock_open(UdpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                  RxHandler handler) {
    // Unlinking first keeps a record that is reopened while listed from being pushed a second
    // time, which would make the list circular.
    udp_sock_close(socket);
    check_record_fits(socket, sizeof(UdpSocket));
    std::memset(static_cast<SockCommon*>(socket), 0, sizeof(UdpSocket));

    socket->rx_data = socket->rx_store;
    socket->rx_capacity = UDP_RX_CAPACITY;
    socket->protocol = IP_PROTOCOL_UDP;
    socket->local_port = local_port != 0 ? local_port : pick_local_port();
    socket->local_ip = my_ip;

    // Broadcast and 0 peers take the all-ones link address without resolving; a 0 peer is later
    // bound to its first sender by udp_input.
    if (peer_ip == 0xFFFFFFFFu || peer_ip == 0) {
        std::memset(socket->peer_hw.bytes, 0xFF, sizeof socket->peer_hw.bytes);
    } else if (!resolve_link_addr(peer_ip, &socket->peer_hw)) {
        return 0;
    }

    socket->peer_ip = peer_ip;
    socket->peer_port = peer_port;
    socket->rx_handler = handler;
    socket->yield_hook = default_yield_hook;
    socket->guard1 = UDP_GUARD1;
    socket->guard2 = UDP_GUARD2;

    socket->next = udp_sockets;
    udp_sockets = socket;
    return 1;
}

void udp_sock_close(UdpSocket* socket) {
    if (udp_sockets == socket) {
        udp_sockets = static_cast<UdpSocket*>(socket->next);
    } else {
        for (SockCommon* s = udp_sockets; s != nullptr; s = s->next) {
            if (s->next == socket) {
                s->next = socket->next;
                break;
            }
        }
    }
    // An error text set earlier is kept.
    if (socket->error_text == nullptr) socket->error_text = "UDP Close called";
}

int udp_copy_out(UdpSocket* socket, uint8_t* destination, int16_t maximum) {
    // A negative maximum asks for up to 32767 bytes; e.g. with rx_len 100 and maximum 30, 30 bytes
    // are copied and the other 70 move to the front.
    int count = maximum < 0 ? 32767 : maximum;
    int waiting = socket->rx_len;
    // An empty or negative rx_len is returned as it stands.
    if (waiting <= 0) return waiting;
    if (count > waiting) count = waiting;
    if (count <= 0) return count;

    std::memcpy(destination, socket->rx_data, static_cast<size_t>(count));
    socket->rx_len = static_cast<int16_t>(waiting - count);
    if (socket->rx_len > 0)
        std::memmove(socket->rx_data, socket->rx_data + count, static_cast<size_t>(socket->rx_len));
    return count;
}

void udp_icmp_unreachable(const uint8_t* embedded, uint16_t length) {
    // The quoted header and the two ports behind it must all have arrived.
    if (embedded == nullptr || length < 20) return;
    uint16_t header_length = static_cast<uint16_t>((embedded[0] & 0x0F) * 4);
    // The IHL nibble times 4 gives the quoted header's length; the 4 extra bytes are the two
    // ports.
    if (header_length < 20 || header_length + 4 > length) return;
    const uint8_t* udp = embedded + header_length;
    uint16_t source_port = wire_get16(udp + UDP_SOURCE_PORT);
    uint16_t destination_port = wire_get16(udp + UDP_DESTINATION_PORT);
    IpAddr destination = wire_get32(embedded + IP_DESTINATION);

    SockCommon* found = nullptr;
    for (SockCommon* s = udp_sockets; s != nullptr && found == nullptr; s = s->next)
        if (s->peer_port != 0 && s->peer_port == destination_port &&
            s->local_port == source_port && s->peer_ip == destination)
            found = s;
    // Failing an exact match, a socket with no peer port on that local port is taken.
    for (SockCommon* s = udp_sockets; s != nullptr && found == nullptr; s = s->next)
        if (s->peer_port == 0 && s->local_port == source_port) found = s;

    if (found != nullptr) {
        found->rx_len = 0;
        found->protocol = 0;
    }
}
