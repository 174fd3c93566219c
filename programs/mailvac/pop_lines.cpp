// Taking the server's lines out of the socket. A line that fits in the
// receive buffer comes out whole through sock_get_line. A longer line never
// gets its carriage return into the buffer, so the wait also ends when the
// buffer is full, and the buffered text is then taken as a piece of the
// line (as is text before a zero byte, which sock_get_line does not pass).
// Pieces are echoed without a line end; the piece that ends with the
// carriage return brings the line end. Nothing is lost and nothing stalls.
#include <cstdio>
#include <cstring>

#include "../common/line_peek.h"
#include "mailvac.h"

namespace {

// A status of the readable wait besides WAIT_DONE: the receive buffer is
// full and holds no line end.
constexpr int WAIT_BUFFER_FULL = 2;

bool buffer_full(const SockCommon* socket) {
    return socket->rx_len >= socket->rx_capacity;
}

int check_buffer_full(SockCommon* socket) {
    return buffer_full(socket) ? WAIT_BUFFER_FULL : 0;
}

uint8_t piece[POP_LINE_SIZE];

}  // namespace

bool pop_read_line(TcpSocket* tcp, int* status, PopLine* line, bool echo) {
    SockCommon* socket = tcp;
    line->text[0] = '\0';
    line->whole = true;
    for (;;) {
        // What is written so far reaches its file before the program may
        // have to wait (or be ended by a Ctrl-Break while it waits).
        if (sock_bytes_ready(socket) == 0) fflush(stdout);
        sock_wait_readable(socket, static_cast<uint16_t>(sock_delay), check_buffer_full, status);
        if (*status != WAIT_DONE && *status != WAIT_BUFFER_FULL) return false;

        LinePeek peek = line_peek(socket->rx_data, socket->rx_len, POP_LINE_SIZE, buffer_full(socket));
        if (peek.shape == LineShape::complete) {
            char* text = reinterpret_cast<char*>(piece);
            int length = sock_get_line(socket, text, POP_LINE_SIZE);
            if (line->whole) memcpy(line->text, text, static_cast<size_t>(length) + 1);
            if (echo) {
                fwrite(text, 1, static_cast<size_t>(length), stdout);
                fputc('\n', stdout);
            }
            return true;
        }

        // A piece: everything there is when the buffer is full without a
        // line end (the shape says so), else up to and with a zero byte.
        if (peek.skip > 0) sock_read_some(socket, piece, static_cast<int16_t>(peek.skip));
        int wanted = peek.shape == LineShape::piece ? peek.piece_length : socket->rx_len;
        int length = wanted > 0 ? sock_read_some(socket, piece, static_cast<int16_t>(wanted)) : 0;
        if (length <= 0) {
            if (peek.skip > 0) continue;
            *status = WAIT_CLOSED;  // nothing could be taken: give up rather than spin
            return false;
        }
        if (line->whole) {
            size_t kept = strnlen(reinterpret_cast<char*>(piece), static_cast<size_t>(length));
            memcpy(line->text, piece, kept);
            line->text[kept] = '\0';
            line->whole = false;
        }
        if (echo) fwrite(piece, 1, static_cast<size_t>(length), stdout);
    }
}
