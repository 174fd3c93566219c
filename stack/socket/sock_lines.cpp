// Lines through a socket: writing a text with CR LF in line mode, taking
// one complete line out of the receive buffer, and telling the peer about
// the room a read has freed.
#include <string.h>

#include "socket/socket_internal.h"

int sock_put_line(SockCommon* socket, const char* text) {
    int n = static_cast<int>(strlen(text));
    if (socket->mode & MODE_ASCII) {
        // The text's own write only buffers, so that it leaves together
        // with its CR LF rather than in a segment of its own.
        if (sock_is_tcp(socket)) socket->mode |= MODE_HOLD_NEXT;
        if (n > 0)
            sock_write_all(socket, reinterpret_cast<const uint8_t*>(text),
                           static_cast<int16_t>(n));
        sock_mark_push(socket);
        sock_write_all(socket, reinterpret_cast<const uint8_t*>("\r\n"), 2);
    } else {
        sock_mark_push(socket);
        sock_write_all(socket, reinterpret_cast<const uint8_t*>(text), static_cast<int16_t>(n));
    }
    return n;
}

// Takes one line ended by CR, CR LF or CR NUL off the front of the receive
// buffer into buffer (never more than size bytes, terminating zero
// included) and returns its length; 0, with the data left in place, while
// no carriage return lies within the first size - 1 bytes. A line feed
// before the carriage return ends the line there; a zero byte before it
// hides it. Only the line itself is copied.
int sock_get_line(SockCommon* socket, char* buffer, int size) {
    if (socket->rx_len <= 0 || size < 1) return 0;

    // The rest of the previous line's end.
    if (socket->rx_data[0] == 0 || socket->rx_data[0] == '\n') {
        sock_drop_front(socket, 1);
        if (socket->rx_len == 0) return 0;
    }
    const uint8_t* data = socket->rx_data;

    size_t n = static_cast<size_t>(size - 1);
    if (n > static_cast<size_t>(socket->rx_len)) n = static_cast<size_t>(socket->rx_len);
    const uint8_t* carriage_return = static_cast<const uint8_t*>(memchr(data, '\r', n));
    size_t before = carriage_return != nullptr ? static_cast<size_t>(carriage_return - data) : 0;
    if (carriage_return == nullptr || memchr(data, 0, before) != nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const uint8_t* line_feed = static_cast<const uint8_t*>(memchr(data, '\n', before));
    int length = static_cast<int>(line_feed != nullptr ? line_feed - data : carriage_return - data);
    memcpy(buffer, data, static_cast<size_t>(length));
    buffer[length] = '\0';

    // The line and the byte that ended it; a CR followed by a zero byte is
    // taken whole.
    int taken = length + 1;
    if (socket->rx_len > taken && data[taken] == 0) ++taken;
    sock_drop_front(socket, taken);
    sock_ack_consumed(socket);
    return length;
}

void sock_ack_consumed(SockCommon* socket) {
    if (sock_is_tcp(socket)) tcp_window_opened(sock_as_tcp(socket), TCP_SITE_LINE_CONSUMED);
}
