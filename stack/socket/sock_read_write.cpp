// Reading and writing bytes through a socket of either kind: the "some"
// routines do one step and return, the "all" routines loop with the yield
// hook and net_poll until the whole count is done or the socket dies.
#include <string.h>

#include "socket/socket_internal.h"

namespace {

// Whatever a dead socket still holds can be read out, without the window
// updates of a live connection.
int sock_take_buffered(SockCommon* socket, uint8_t* buffer, int16_t count) {
    int n = socket->rx_len;
    if (n <= 0) return n;
    int maximum = count < 0 ? 32767 : count;
    if (n > maximum) n = maximum;
    if (n <= 0) return n;
    memcpy(buffer, socket->rx_data, static_cast<size_t>(n));
    sock_drop_front(socket, n);
    return n;
}

int sock_read_routine(SockCommon* socket, uint8_t* buffer, int16_t count) {
    if (sock_is_tcp(socket)) return tcp_copy_out(sock_as_tcp(socket), buffer, count);
    if (sock_is_udp(socket)) return udp_copy_out(sock_as_udp(socket), buffer, count);
    return sock_take_buffered(socket, buffer, count);
}

}  // namespace

int sock_read_some(SockCommon* socket, uint8_t* buffer, int16_t count) {
    return sock_read_routine(socket, buffer, count);
}

int sock_read_all(SockCommon* socket, uint8_t* buffer, int16_t count) {
    // A negative count would let the read routine take up to 32767 bytes
    // into a buffer of unknown size; it reads nothing.
    if (count < 0) return 0;
    int total = 0;
    int remaining = count;
    do {
        int n = sock_read_routine(socket, buffer, static_cast<int16_t>(remaining));
        sock_call_yield(socket);
        if (n >= 1) {
            total += n;
            buffer += n;
            remaining -= n;
        } else if (net_poll(socket) == 0) {
            return total;
        }
    } while (remaining != 0);
    return total;
}

int sock_write_some(SockCommon* socket, const uint8_t* data, int16_t count) {
    if (sock_is_tcp(socket)) return tcp_queue_data(sock_as_tcp(socket), data, count);
    // A datagram has a real length: a negative count sends nothing.
    if (sock_is_udp(socket) && count >= 0)
        return udp_send_datagram(sock_as_udp(socket), data, static_cast<uint16_t>(count));
    return 0;
}

int sock_write_all(SockCommon* socket, const uint8_t* data, int16_t count) {
    // Every segment of this write carries the push flag when it was set on
    // entry, even though each send clears it.
    bool push = sock_is_tcp(socket) && (sock_as_tcp(socket)->send_flags & TCP_FLAG_PSH) != 0;
    int done = 0;
    int remaining = count;
    while (remaining > 0) {
        int n;
        if (sock_is_tcp(socket)) {
            TcpSocket* tcp = sock_as_tcp(socket);
            if (push) tcp->send_flags |= TCP_FLAG_PSH;
            n = tcp_queue_data(tcp, data + done, static_cast<int16_t>(remaining));
        } else if (sock_is_udp(socket)) {
            n = udp_send_datagram(sock_as_udp(socket), data + done,
                                  static_cast<uint16_t>(remaining));
        } else {
            return 0;
        }
        if (n > 0) done += n;
        remaining = count - done;
        sock_call_yield(socket);
        // Once data was taken nothing is awaited, so the pass must not sleep
        // (a command written in two parts would otherwise lose a tick
        // between them). Only a full send buffer waits, for the peer's ACK.
        if ((n > 0 ? net_poll_no_wait(socket) : net_poll(socket)) == 0) return 0;
        // A connection that takes no more data (past ESTAB, except CLOSWT
        // where only the peer has closed) would only stall the caller by
        // waiting for it to die: the write ends unfinished.
        if (remaining > 0 && sock_is_tcp(socket) && sock_as_tcp(socket)->state > TCP_ESTAB &&
            sock_as_tcp(socket)->state != TCP_CLOSWT)
            return 0;
    }
    return count;
}

int sock_write_byte(SockCommon* socket, uint8_t byte) {
    if (byte == '\n' || byte == '\r') sock_mark_push(socket);
    sock_write_all(socket, &byte, 1);
    return byte;
}

int sock_read_byte(SockCommon* socket) {
    uint8_t byte = 0;
    if (sock_read_all(socket, &byte, 1) < 1) return -1;
    return byte;
}

int sock_send_from_caller(SockCommon* socket, const uint8_t* data, int16_t count) {
    if (count < 0) return 0;
    if (sock_is_tcp(socket)) {
        // The data stays where the caller keeps it until it is all
        // acknowledged (caller_tx_len back at 0).
        TcpSocket* tcp = sock_as_tcp(socket);
        tcp->caller_tx_data = data;
        tcp->caller_tx_len = count;
        tcp->tx_len = count;
        tcp_output(tcp, TCP_SITE_SEND_FROM_CALLER);
        return count;
    }
    if (sock_is_udp(socket)) {
        int remaining = count;
        do {
            int n = udp_send_datagram(sock_as_udp(socket), data,
                                      static_cast<uint16_t>(remaining));
            if (n <= 0) break;
            data += n;
            remaining -= n;
        } while (remaining > 0);
        return 0;
    }
    return 0;
}
