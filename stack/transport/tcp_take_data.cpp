// What a segment brings into an established connection: the peer's
// window, its options (the MSS option lowers conn_mss) and new data.
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

// Whether the window we would offer now is at least the one we last sent:
// the program has read, since our last segment, as much as has come in.
// Until then an acknowledgement would only tell the peer that the window
// has shrunk; the read that opens it sends the news (tcp_window_opened).
bool tcp_window_keeps_up(const TcpSocket* socket) {
    return socket->rx_capacity - socket->rx_len >= socket->rx_window_sent;
}

// Appends count new bytes at rcv_nxt (as many as the buffer takes) and
// lets held ranges that they reach join. Decides how soon the segment is
// acknowledged: every second full-sized segment while the window keeps up,
// a filled gap, a repeat of old data and data that did not fit at once;
// anything else at the end of the poll pass.
void tcp_store_in_order(TcpSocket* socket, const uint8_t* data, int count, int data_length) {
    int n = socket->rx_capacity - socket->rx_len;
    if (count < n) n = count;
    if (n > 0) {
        int span = tcp_rx_held_extent(socket);
        if (n > span) span = n;
        std::memcpy(tcp_rx_tail(socket, span), data, static_cast<size_t>(n));
        int joined = tcp_join_held(socket, n);
        socket->rcv_nxt += static_cast<uint32_t>(n + joined);
        socket->rx_len = static_cast<int16_t>(socket->rx_len + n + joined);
        if (joined > 0) tcp_owe_ack(socket, TCP_ACK_AT_ONCE);
    }
    if (data_length == 0) return;
    if (n < count || count == 0) {
        tcp_owe_ack(socket, TCP_ACK_AT_ONCE);
    } else if (data_length >= socket->conn_mss) {
        if (socket->full_unacked < 255) ++socket->full_unacked;
        bool at_once = socket->full_unacked >= 2 && tcp_window_keeps_up(socket);
        tcp_owe_ack(socket, at_once ? TCP_ACK_AT_ONCE : TCP_ACK_PASS_END);
    } else {
        tcp_owe_ack(socket, TCP_ACK_PASS_END);
    }
}

}  // namespace

void tcp_take_data(TcpSocket* socket, const uint8_t* tcp, uint16_t tcp_length) {
    socket->peer_window = wire_get16(tcp + TCP_WINDOW);

    uint16_t header_bytes = tcp_header_bytes(tcp);
    if (header_bytes > tcp_length) header_bytes = tcp_length;
    int data_length = tcp_length - header_bytes;
    const uint8_t* data = tcp + header_bytes;

    // d: data bytes at the front of the segment that we already have. The
    // SYN's own number comes off before the difference is taken as signed,
    // so that a sequence number half the space away wraps instead of
    // overflowing.
    uint32_t behind = socket->rcv_nxt - wire_get32(tcp + TCP_SEQ);
    if (tcp[TCP_FLAGS] & TCP_FLAG_SYN) behind -= 1;
    int32_t d = static_cast<int32_t>(behind);

    int offered = tcp_mss_option(tcp, header_bytes);
    if (offered >= 0) tcp_take_peer_mss(socket, static_cast<uint16_t>(offered));

    if (d < 0) {
        // Something in between is missing: keep what fits in the window
        // for when the gap fills, and repeat our acknowledgement at once so
        // that the peer learns what is missing.
        if (socket->rx_handler == nullptr && data_length > 0)
            tcp_hold_out_of_order(socket, 0u - behind, data, data_length);
        tcp_owe_ack(socket, TCP_ACK_AT_ONCE);
    } else {
        int skip = d < data_length ? static_cast<int>(d) : data_length;
        int count = data_length - skip;
        if (socket->rx_handler != nullptr) {
            int taken = socket->rx_handler(socket, const_cast<uint8_t*>(data + skip),
                                           static_cast<int16_t>(count), nullptr, nullptr);
            socket->rcv_nxt += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(taken)));
            if (count > 0) tcp_owe_ack(socket, TCP_ACK_PASS_END);
        } else if (socket->rx_len >= 0) {
            tcp_store_in_order(socket, data + skip, count, data_length);
        }
        socket->unhappy = socket->tx_len != 0 ? 1 : 0;
        // A segment exactly at rcv_nxt while sent data waits for its
        // acknowledgement past the rewind time: send it all again.
        if (d == 0 && socket->tx_sent != 0 && deadline_passed(socket->rewind_deadline))
            socket->tx_sent = 0;
    }
    socket->state_deadline = deadline_secs(13);
}
