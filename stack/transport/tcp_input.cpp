// Receiving TCP segments: length checks, finding the connection, the
// checksum, resets, and what every acceptable segment does to the timers
// before the state machine takes it.
#include "transport/tcp_internal.h"

namespace {

bool tcp_guard_intact(const TcpSocket* socket) {
    return socket->guard1 == TCP_GUARD1 && socket->guard2 == TCP_GUARD2;
}

TcpSocket* tcp_find_connection(IpAddr source, IpAddr destination, uint16_t source_port,
                               uint16_t destination_port, bool syn) {
    for (TcpSocket* socket = tcp_sockets; socket != nullptr;
         socket = static_cast<TcpSocket*>(socket->next)) {
        if (!tcp_guard_intact(socket) && debug_messages != 0) console_text("chain error in tcp\r\n");
        if (socket->peer_port != 0 && socket->local_port == destination_port &&
            socket->peer_port == source_port && socket->local_ip == destination &&
            socket->peer_ip == source)
            return socket;
    }
    if (!syn) return nullptr;
    // A SYN with no connection of its own goes to the first listener on the
    // port that waits for any peer.
    for (TcpSocket* socket = tcp_sockets; socket != nullptr;
         socket = static_cast<TcpSocket*>(socket->next)) {
        if (socket->peer_port == 0 && socket->local_port == destination_port) {
            socket->local_ip = destination;
            return socket;
        }
    }
    return nullptr;
}

}  // namespace

void tcp_input(const uint8_t* ip, uint16_t length) {
    // Lengths: everything read below lies within the received bytes.
    IpExtent extent;
    if (!ip_check_extent(ip, length, extent)) return;
    uint16_t ip_header = extent.header_length;
    uint16_t total = extent.total_length;
    uint16_t tcp_length = static_cast<uint16_t>(total - ip_header);
    if (tcp_length < TCP_HEADER_SIZE) return;
    const uint8_t* tcp = ip + ip_header;
    uint16_t tcp_header = tcp_header_bytes(tcp);
    if (tcp_header < TCP_HEADER_SIZE || tcp_header > tcp_length) return;

    // Only our own address and the multihomes addresses above it, with no
    // exception while my_ip is still 0.
    IpAddr destination = wire_get32(ip + IP_DESTINATION);
    if (!link_is_own_address(destination, OWN_ADDRESS_EXACT)) return;

    TcpSegment segment{ip, tcp, tcp_length, wire_get32(tcp + TCP_SEQ), wire_get32(tcp + TCP_ACK),
                       tcp[TCP_FLAGS]};
    uint8_t flags = segment.flags;
    if (debug_messages > 1) host_screen_flags(1, flags);

    TcpSocket* socket =
        tcp_find_connection(wire_get32(ip + IP_SOURCE), destination, wire_get16(tcp + TCP_SOURCE_PORT),
                            wire_get16(tcp + TCP_DESTINATION_PORT), (flags & TCP_FLAG_SYN) != 0);
    if (receive_hook != nullptr) receive_hook(socket, ip, tcp, 0, total);

    if (socket == nullptr) {
        if (!(flags & TCP_FLAG_RST)) tcp_send_reset(ip, tcp);
        return;
    }

    if (tcp_checksum_sum(ip, tcp, tcp_length) != 0xFFFF) {
        if (debug_messages != 0) console_text("bad tcp checksum \n\r");
        // A connection soon repeats its last segment; a listener has none.
        if (socket->state != TCP_LISTEN) tcp_output_soon(socket);
        return;
    }

    if (flags & TCP_FLAG_RST) {
        // Only a reset that falls in our receive window (or, in SYNSENT,
        // acknowledges our SYN) ends the connection; a blind one is dropped.
        if (!tcp_reset_acceptable(socket, tcp)) return;
        if (debug_messages != 0) console_text("\a\a\a\a\a\a\aconnection reset\n");
        socket->tx_len = 0;
        socket->rx_len = 0;
        socket->error_text = "Remote reset connection";
        socket->state = TCP_CLOSED;
        tcp_unlink(socket);
        return;
    }

    if (inactive_timeout != 0)
        socket->idle_deadline = deadline_secs(static_cast<uint16_t>(inactive_timeout));

    if (socket->resend_phase == 2) {
        // No sample from a retransmission, and no growth of the window.
        socket->resend_phase = 0;
    } else {
        if (socket->rtt_start != 0) tcp_rtt_sample(socket);
        socket->resend_phase = 0;
        tcp_cwnd_grow(socket);
    }
    uint32_t pushed_out = deadline_ticks(static_cast<uint16_t>(socket->rto + 2));
    if (pushed_out > socket->retx_deadline) socket->retx_deadline = pushed_out;

    tcp_state_input(socket, segment);
}
