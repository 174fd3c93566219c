// Moving bytes between the program and a connection: reading from the
// receive buffer, queueing into the send buffer, and pushing.
#include <cstring>

#include "transport/tcp_internal.h"

int tcp_copy_out(TcpSocket* socket, uint8_t* destination, int16_t maximum) {
    int limit = maximum < 0 ? 32767 : maximum;
    int n = socket->rx_len;
    if (n <= 0) return n;
    if (limit < n) n = limit;
    if (n <= 0) return n;
    std::memcpy(destination, socket->rx_data, static_cast<size_t>(n));
    tcp_rx_consume(socket, n);
    tcp_window_opened(socket, TCP_SITE_COPY_OUT);
    return n;
}

void tcp_window_opened(TcpSocket* socket, uint16_t site) {
    // How far the right edge of the window has moved since we last sent it.
    int free_space = socket->rx_capacity - socket->rx_len;
    int32_t opening = static_cast<int32_t>(socket->rcv_nxt + static_cast<uint32_t>(free_space) -
                                           socket->rx_edge);
    int half = socket->rx_capacity / 2;
    int worth_a_segment = socket->conn_mss < half ? socket->conn_mss : half;
    if (opening > 0 && opening >= socket->rx_capacity / 4) {
        tcp_output(socket, site);
    } else if (opening > 0 && opening >= worth_a_segment) {
        tcp_owe_ack(socket, TCP_ACK_PASS_END);
    } else {
        // A small opening waits, so that the peer is not invited to send
        // small segments.
        tcp_output_soon(socket);
    }
}

int tcp_queue_data(TcpSocket* socket, const uint8_t* data, int16_t count) {
    int n = count < 0 ? 32767 : count;
    // After the peer's FIN (CLOSWT) our side is still open for writing.
    if (socket->state != TCP_ESTAB && socket->state != TCP_CLOSWT) n = 0;
    int capacity = socket->rx_capacity < SOCK_BUFFER_SIZE ? socket->rx_capacity : SOCK_BUFFER_SIZE;
    int room = capacity - socket->tx_len;
    if (room < n) n = room;
    if (n <= 0) return n;

    std::memcpy(socket->tx_store + socket->tx_len, data, static_cast<size_t>(n));
    socket->tx_len = static_cast<int16_t>(socket->tx_len + n);
    socket->unhappy = 1;

    if (socket->mode & MODE_HOLD_NEXT) {
        socket->mode &= static_cast<uint16_t>(~MODE_HOLD_NEXT);
    } else if (socket->mode & MODE_TCP_SEND_EACH) {
        tcp_output(socket, TCP_SITE_SEND_EACH);
    } else if (socket->tx_len == n || socket->tx_len > socket->conn_mss / 2 ||
               (socket->send_flags & TCP_FLAG_PSH)) {
        // A pushed write (a line end) completes what the caller had to say:
        // waiting for the tick to gather more would only delay the reply.
        tcp_output(socket, TCP_SITE_QUEUE_NOW);
    } else {
        tcp_output_soon(socket);
    }
    return n;
}

void tcp_push_now(TcpSocket* socket) {
    if (socket->tx_len > 0) {
        socket->send_flags |= TCP_FLAG_PSH;
        tcp_output(socket, TCP_SITE_PUSH);
    }
}
