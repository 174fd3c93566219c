// What sock_get_line would make of the bytes waiting in a receive buffer.
//
// sock_get_line returns a line only when its carriage return lies within the
// caller's buffer and no zero byte comes before it; otherwise it keeps
// returning 0 and takes nothing, and a program that only calls it would stop
// there for good. The programs look at the buffered bytes first and, when no
// line can come out, take the text as a piece of a line with sock_read_some
// instead, so the conversation always moves on.
#pragma once

#include <cstdint>

enum class LineShape {
    waiting,    // no line yet and no piece to take: wait for more data
    complete,   // sock_get_line with this buffer size returns a line now
    piece,      // take `piece_length` bytes (after `skip`) as part of a line
};

struct LinePeek {
    LineShape shape;
    int skip;          // 1 when the first byte is the rest of the last line end (LF or NUL)
    int piece_length;  // for a piece: the bytes to take after the skipped one
};

// data/length: the buffered bytes; size: the caller's line buffer, terminator
// included (at least 2); buffer_full: nothing more can arrive until bytes
// are taken, so whatever is there must go as a piece.
inline LinePeek line_peek(const uint8_t* data, int length, int size, bool buffer_full) {
    LinePeek result{LineShape::waiting, 0, 0};
    if (length <= 0) return result;
    if (data[0] == 0 || data[0] == '\n') result.skip = 1;
    int available = length - result.skip;
    int limit = available < size - 1 ? available : size - 1;
    for (int i = 0; i < limit; ++i) {
        uint8_t c = data[result.skip + i];
        if (c == '\r') {
            result.shape = LineShape::complete;
            return result;
        }
        if (c == 0) {  // sock_get_line stops copying here and never sees a later CR
            result.shape = LineShape::piece;
            result.piece_length = i + 1;
            return result;
        }
    }
    // More bytes than the buffer takes and still no line end: the line is
    // longer than the buffer. A line that merely fills it may yet end.
    if (available > limit || buffer_full) {
        result.shape = LineShape::piece;
        result.piece_length = limit;
    }
    return result;
}
