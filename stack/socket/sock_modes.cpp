// A socket's mode bits, receive buffer, push controls, yield hook, and the
// test whether data is ready (which in line mode waits for a whole line).
#include <string.h>

#include "socket/socket_internal.h"

int sock_set_rx_buffer(SockCommon* socket, uint8_t* buffer, int16_t size) {
    if (size < 0) return 0;
    if (size == 0 || buffer == nullptr) {
        socket->rx_data = socket->rx_store;
        socket->rx_capacity = SOCK_BUFFER_SIZE;
    } else {
        socket->rx_data = buffer;
        socket->rx_capacity = size;
    }
    if (sock_is_tcp(socket)) {
        // The new buffer starts empty of held out-of-order data; the peer
        // sends that again.
        TcpSocket* tcp = sock_as_tcp(socket);
        tcp->rx_base = socket->rx_data;
        tcp->rx_range_count = 0;
    }
    return socket->rx_capacity;
}

// Bits 0 and 1 (line mode, no UDP checksum) are replaced; any other bit in
// value is added and never taken away here.
void sock_set_mode(SockCommon* socket, uint16_t value) {
    socket->mode = static_cast<uint16_t>((socket->mode & ~(MODE_ASCII | MODE_UDP_NO_CHECKSUM)) |
                                         value);
}

void sock_push(SockCommon* socket) {
    if (sock_is_tcp(socket)) tcp_push_now(sock_as_tcp(socket));
}

void sock_mark_push(SockCommon* socket) {
    if (sock_is_tcp(socket)) sock_as_tcp(socket)->send_flags |= TCP_FLAG_PSH;
}

int sock_bytes_ready(SockCommon* socket) {
    if (socket->rx_len <= 0) return 0;
    if ((socket->mode & MODE_ASCII) == 0) return socket->rx_len;
    // The line feed left over from the previous line's CR LF.
    if (socket->rx_data[0] == '\n') {
        sock_drop_front(socket, 1);
        if (socket->rx_len == 0) return 0;
    }
    if (memchr(socket->rx_data, '\r', static_cast<size_t>(socket->rx_len)) == nullptr) return 0;
    return socket->rx_len;
}

void sock_set_yield(SockCommon* socket, YieldHook hook) {
    if (socket != nullptr)
        socket->yield_hook = hook;
    else
        default_yield_hook = hook;
}
