// Putting segments on the wire: tcp_output sends what a connection owes
// (up to cwnd segments within the peer's window, or one without data), and
// tcp_output_soon delays a send by a few ticks so that small writes and
// acknowledgements travel together.
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

// Builds one segment of the connection in tx_frame and returns the IP
// total length. data may be null when count is 0.
uint16_t tcp_build_segment(TcpSocket* socket, uint8_t* ip, uint32_t seq, const uint8_t* data,
                           uint16_t count) {
    bool syn = (socket->send_flags & TCP_FLAG_SYN) != 0;
    uint16_t tcp_bytes = static_cast<uint16_t>(TCP_HEADER_SIZE + (syn ? 4 : count));
    uint16_t total = static_cast<uint16_t>(IP_MIN_HEADER + tcp_bytes);

    ++ip_ident;
    ip_write_header(ip, {total, ip_ident, socket->tos, TCP_TTL, IP_PROTOCOL_TCP, socket->local_ip,
                         socket->peer_ip});

    uint8_t* tcp = ip + IP_MIN_HEADER;
    wire_put16(tcp + TCP_SOURCE_PORT, socket->local_port);
    wire_put16(tcp + TCP_DESTINATION_PORT, socket->peer_port);
    wire_put32(tcp + TCP_SEQ, seq);
    wire_put32(tcp + TCP_ACK, socket->rcv_nxt);
    tcp[TCP_OFFSET] = static_cast<uint8_t>((syn ? 6 : 5) << 4);
    tcp[TCP_FLAGS] = static_cast<uint8_t>(socket->send_flags);
    int free_space = socket->rx_capacity - socket->rx_len;
    if (free_space < 0) free_space = 0;
    wire_put16(tcp + TCP_WINDOW, static_cast<uint16_t>(free_space));
    socket->rx_edge = socket->rcv_nxt + static_cast<uint32_t>(free_space);
    socket->rx_window_sent = static_cast<uint16_t>(free_space);
    if (syn) {
        tcp[TCP_HEADER_SIZE] = 2;
        tcp[TCP_HEADER_SIZE + 1] = 4;
        wire_put16(tcp + TCP_HEADER_SIZE + 2, tcp_mss_setting());
    } else if (count > 0) {
        std::memcpy(tcp + TCP_HEADER_SIZE, data, count);
    }
    tcp_seal_datagram(ip, total);
    return total;
}

}  // namespace

void tcp_output(TcpSocket* socket, uint16_t site) {
    // A listener has no peer to send to: it answers a SYN only after
    // leaving LISTEN.
    if (socket->state == TCP_LISTEN) return;
    socket->soon_sent = 0;
    // Every segment carries the acknowledgement: nothing is owed after it.
    socket->ack_owed = 0;
    socket->full_unacked = 0;

    // What may go out: the send buffer within the peer's window.
    int buffered = socket->tx_len > 0 ? socket->tx_len : 0;
    int window = buffered < socket->peer_window ? buffered : socket->peer_window;
    int total;
    int start;
    if (socket->resend_phase == 2) {
        total = window;
        start = 0;
    } else {
        start = socket->tx_sent > 0 ? socket->tx_sent : 0;
        total = window - start > 0 ? window - start : 0;
    }
    const uint8_t* buffer = socket->caller_tx_len != 0 ? socket->caller_tx_data : socket->tx_store;
    bool syn = (socket->send_flags & TCP_FLAG_SYN) != 0;

    int data_sent = 0;
    for (unsigned i = 1; i <= socket->cwnd; ++i) {
        int seg = socket->conn_mss < total ? socket->conn_mss : total;
        if (seg > TCP_MAX_SEGMENT_DATA) seg = TCP_MAX_SEGMENT_DATA;
        if (syn) seg = 0;
        uint8_t* ip = frame_prepare(&socket->peer_hw, FRAME_TYPE_IP);
        uint16_t length = tcp_build_segment(socket, ip, socket->snd_una + static_cast<uint32_t>(start),
                                            seg > 0 ? buffer + start : nullptr,
                                            static_cast<uint16_t>(seg));
        if (transmit_hook != nullptr)
            transmit_hook(socket, ip, ip + IP_MIN_HEADER, site, length);
        if (debug_messages > 1) host_screen_flags(0, socket->send_flags);
        if (frame_send(length) != 0) {
            // Offer the same data again from the short timer; marking the
            // immediate send as done keeps a driver that keeps refusing from
            // bouncing between here and tcp_output_soon.
            socket->soon_sent = 1;
            tcp_output_soon(socket);
            return;
        }
        start += seg;
        total -= seg;
        data_sent += seg;
        if (total <= 0 || syn) break;
    }

    socket->tx_sent = static_cast<int16_t>(start);
    // A retransmission starts again from snd_una; snd_max keeps how far
    // sending has ever got, which is what the peer may acknowledge.
    uint32_t sent_end = socket->snd_una + static_cast<uint32_t>(start);
    if (static_cast<int32_t>(sent_end - socket->snd_max) > 0) socket->snd_max = sent_end;
    socket->rtt_start = 0;
    if (socket->resend_phase == 2) {
        // Back off: half as long again at every retransmission.
        socket->rto = socket->rto != 0
                          ? static_cast<uint16_t>(static_cast<uint16_t>(socket->rto * 3) >> 1)
                          : 4;
    } else {
        if (socket->unhappy || socket->tx_len != 0) socket->rtt_start = deadline_ticks(0);
        socket->resend_phase = 0;
    }
    socket->retx_deadline = deadline_ticks(static_cast<uint16_t>(socket->rto + 2));
    if (data_sent > 0) socket->rewind_deadline = socket->retx_deadline + socket->rto;
}

void tcp_output_soon(TcpSocket* socket) {
    if (socket->protocol != IP_PROTOCOL_TCP || socket->state == TCP_LISTEN) return;
    uint32_t next_tick = deadline_ticks(1);
    if (socket->retx_deadline == next_tick && socket->rto < 2 && !socket->soon_sent) {
        socket->resend_phase = 0;
        tcp_output(socket, TCP_SITE_SOON);
        socket->soon_sent = 1;
        return;
    }
    bool pending = socket->unhappy || socket->tx_len > 0 || socket->resend_phase == 1;
    if (pending && socket->retx_deadline < next_tick) return;
    socket->retx_deadline = deadline_ticks(static_cast<uint16_t>((socket->rto >> 4) + 1));
    socket->resend_phase = 1;
}

void tcp_send_owed_acks() {
    for (TcpSocket* socket = tcp_sockets; socket != nullptr;
         socket = static_cast<TcpSocket*>(socket->next)) {
        if (socket->ack_owed != 0) tcp_output(socket, TCP_SITE_PASS_END);
    }
}
