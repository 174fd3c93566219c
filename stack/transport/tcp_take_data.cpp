// What a segment brings into an established connection: the peer's
// window, its options (the MSS option lowers conn_mss) and new data.
#include <cstring>

#include "tcp_internal.h"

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
        // Something in between is missing: no reassembly, ask again soon.
        tcp_output_soon(socket);
    } else {
        int skip = d < data_length ? static_cast<int>(d) : data_length;
        int count = data_length - skip;
        if (socket->rx_handler != nullptr) {
            int taken = socket->rx_handler(socket, const_cast<uint8_t*>(data + skip),
                                           static_cast<int16_t>(count), nullptr, nullptr);
            socket->rcv_nxt += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(taken)));
        } else if (socket->rx_len >= 0) {
            int n = socket->rx_capacity - socket->rx_len;
            if (count < n) n = count;
            if (n > 0) {
                socket->rcv_nxt += static_cast<uint32_t>(n);
                std::memcpy(socket->rx_data + socket->rx_len, data + skip, static_cast<size_t>(n));
                socket->rx_len = static_cast<int16_t>(socket->rx_len + n);
            }
        }
        socket->unhappy = socket->tx_len != 0 ? 1 : 0;
        // A segment exactly at rcv_nxt while sent data waits for its
        // acknowledgement past the rewind time: send it all again.
        if (d == 0 && socket->tx_sent != 0 && deadline_passed(socket->rewind_deadline))
            socket->tx_sent = 0;
    }
    socket->state_deadline = deadline_secs(13);
}
