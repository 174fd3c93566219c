// Taking the other side's lines out of the socket. sock_get_line never
// returns a line that does not fit its buffer, nor one with a zero byte
// before its carriage return; such text is taken in pieces instead, so the
// talk loop cannot wedge on it. Once the other side has closed, a last line
// without its line end comes out as a piece as well.
#include <cstring>

#include "common/line_peek.h"
#include "yakline.h"

TalkLine take_talk_line(char* text) {
    SockCommon* socket = &talk_socket;
    text[0] = '\0';
    bool nothing_more_comes = talk_socket.protocol == 6 && talk_socket.state >= TCP_CLOSWT;
    bool must_take = nothing_more_comes || socket->rx_len >= socket->rx_capacity;
    LinePeek peek = line_peek(socket->rx_data, socket->rx_len, TALK_LINE_SIZE, must_take);

    if (peek.shape == LineShape::complete) {
        sock_get_line(socket, text, TALK_LINE_SIZE);
        return TalkLine::whole;
    }
    if (peek.shape == LineShape::waiting) return TalkLine::none;

    uint8_t piece[TALK_LINE_SIZE];
    if (peek.skip > 0) sock_read_some(socket, piece, static_cast<int16_t>(peek.skip));
    int length = peek.piece_length > 0
                     ? sock_read_some(socket, piece, static_cast<int16_t>(peek.piece_length))
                     : 0;
    if (length <= 0) return TalkLine::none;
    size_t kept = strnlen(reinterpret_cast<char*>(piece), static_cast<size_t>(length));
    memcpy(text, piece, kept);
    text[kept] = '\0';
    return TalkLine::piece;
}
