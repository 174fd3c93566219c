// Small shared pieces of the socket layer: calling a socket's hook, and taking bytes off the front of a receive buffer.
#include <string.h>

#include "socket/socket_internal.h"

void sock_call_yield(SockCommon* socket) {
    if (socket->yield_hook != nullptr) socket->yield_hook();
}

void sock_drop_front(SockCommon* socket, int count) {
    if (sock_is_tcp(socket)) {
        tcp_rx_consume(sock_as_tcp(socket), count);
        return;
    }
    int remaining = socket->rx_len - count;
    if (remaining <= 0) {
        socket->rx_len = 0;
        return;
    }
    memmove(socket->rx_data, socket->rx_data + count, static_cast<size_t>(remaining));
    socket->rx_len = static_cast<int16_t>(remaining);
}
