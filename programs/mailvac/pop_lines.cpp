// Taking the server's text out of the socket. Everything the connection
// delivers is read into the program's own buffer and split there, so that
// the program, not the stack's line reader, decides where a line ends:
//
// - A reply line ends at its carriage return; a line feed or zero byte
//   right after it belongs to the line end, and the line's text stops at
//   the first line feed or zero byte within it.
// - A line of a message being retrieved ends only at CR LF. Any other byte
//   (a lone CR, a lone LF, a zero byte) is part of the text and is written
//   through unchanged, so the message ends only at CR LF "." CR LF.
//
// A line longer than the buffer comes out in pieces: the pieces are echoed
// without a line end, the last one brings it. Nothing is lost and nothing
// stalls.
#include <cstdio>
#include <cstring>

#include "mailvac.h"

namespace {

// Received bytes not yet taken: pending[start, end).
uint8_t pending[POP_PENDING_SIZE];
int pending_start = 0;
int pending_end = 0;
// The last reply line ended with a CR alone so far: a line feed or zero
// byte that comes next still belongs to it.
bool reply_end_open = false;

int pending_length() {
    return pending_end - pending_start;
}

void take(int count) {
    pending_start += count;
    if (pending_start == pending_end) pending_start = pending_end = 0;
}

// Drops what is left of a reply's line end once its byte has come.
void drop_rest_of_reply_end() {
    if (!reply_end_open || pending_length() == 0) return;
    uint8_t c = pending[pending_start];
    if (c == '\n' || c == 0) take(1);
    reply_end_open = false;
}

// Waits for more bytes and appends them; false when the wait ended without
// any (*status then tells why).
bool fill(ByteStream* stream, int* status) {
    if (pending_end == POP_PENDING_SIZE && pending_start > 0) {
        memmove(pending, pending + pending_start, static_cast<size_t>(pending_length()));
        pending_end -= pending_start;
        pending_start = 0;
    }
    // What is written so far reaches its file before the program may have
    // to wait (or be ended by a Ctrl-Break while it waits): the stream
    // flushes standard output when it has nothing at hand.
    int length = stream->read_some(pending + pending_end, POP_PENDING_SIZE - pending_end, status);
    if (length <= 0) return false;
    pending_end += length;
    return true;
}

// Where the line at the front ends: the offset of its terminator within
// the pending bytes and the terminator's length, or -1.
struct LineEnd {
    int at;
    int length;
};

LineEnd find_end(PopText kind) {
    const uint8_t* data = pending + pending_start;
    int length = pending_length();
    for (int from = 0; from < length;) {
        const void* found = memchr(data + from, '\r', static_cast<size_t>(length - from));
        if (found == nullptr) break;
        int at = static_cast<int>(static_cast<const uint8_t*>(found) - data);
        if (kind == PopText::reply) {
            bool has_next = at + 1 < length;
            bool next_ends = has_next && (data[at + 1] == '\n' || data[at + 1] == 0);
            reply_end_open = !has_next;
            return LineEnd{at, next_ends ? 2 : 1};
        }
        if (at + 1 >= length) break;  // the LF may yet come
        if (data[at + 1] == '\n') return LineEnd{at, 2};
        from = at + 1;
    }
    return LineEnd{-1, 0};
}

// The text of a reply line: up to its first line feed or zero byte.
int reply_text_length(const uint8_t* data, int length) {
    for (int i = 0; i < length; ++i)
        if (data[i] == '\n' || data[i] == 0) return i;
    return length;
}

// Keeps the start of a line's text in line->text, as a string.
void keep_text(PopLine* line, const uint8_t* data, int length) {
    size_t kept = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (kept > sizeof line->text - 1) kept = sizeof line->text - 1;
    memcpy(line->text, data, kept);
    line->text[kept] = '\0';
}

}  // namespace

void pop_reader_reset() {
    pending_start = pending_end = 0;
    reply_end_open = false;
}

bool pop_read_line(TcpSocket* tcp, int* status, PopLine* line, LineSink* echo, PopText kind) {
    SocketStream stream(tcp);
    return pop_read_line(&stream, status, line, echo, kind);
}

bool pop_read_line(ByteStream* stream, int* status, PopLine* line, LineSink* echo, PopText kind) {
    line->text[0] = '\0';
    line->whole = true;
    for (;;) {
        drop_rest_of_reply_end();
        LineEnd end = pending_length() > 0 ? find_end(kind) : LineEnd{-1, 0};
        if (end.at >= 0) {
            const uint8_t* data = pending + pending_start;
            int text_length = kind == PopText::reply ? reply_text_length(data, end.at) : end.at;
            if (line->whole) keep_text(line, data, text_length);
            if (echo != nullptr) {
                echo->piece(data, static_cast<size_t>(text_length));
                echo->line_end();
            }
            take(end.at + end.length);
            return true;
        }

        // A full buffer without a line end: the line is longer than the
        // buffer, and what there is goes out as a piece of it (all but a
        // last CR, whose LF may yet come).
        if (pending_start == 0 && pending_end == POP_PENDING_SIZE) {
            int length = pending_length();
            if (kind == PopText::message && pending[pending_end - 1] == '\r') --length;
            if (line->whole) keep_text(line, pending, length);
            line->whole = false;
            if (echo != nullptr) echo->piece(pending, static_cast<size_t>(length));
            take(length);
            continue;
        }
        if (!fill(stream, status)) return false;
    }
}
