// The line layer over a live TCP connection: arbitrary bytes arrive from
// the peer in segments of any size, and lines are taken out with
// sock_get_line and with the reader yakline uses (line_peek, then a whole
// line or a piece of one). Each step is checked against what line_peek
// predicts, which is what the programs rely on:
//   - sock_get_line returns a line exactly when line_peek says "complete",
//     the line is the buffered text up to its end, and only the line, its
//     end and the rest of an earlier line end leave the buffer;
//   - otherwise it returns 0 and takes at most that rest of a line end;
//   - it never writes past the caller's buffer size;
//   - a full buffer always gives a line or a piece, so no reader can stall;
//   - the bytes left behind are always the tail of those that were there.
//
// Input: records, each
//   byte 0      action: low 2 bits 0-1 data from the peer, 2 sock_get_line,
//               3 the programs' reader; bit 2 picks a talk-sized (81) or
//               mail-sized (2049) line buffer for the reader
//   byte 1      data length, or sock_get_line's buffer size (255: 2049)
//   then the data, cut to what is left
#include <cstring>
#include <string>

#include "../../programs/common/line_peek.h"
#include "fuzz_connection.h"

namespace {

constexpr int LARGEST_LINE_BUFFER = SOCK_BUFFER_SIZE + 1;
constexpr int GUARD_BYTES = 16;
constexpr uint8_t GUARD = 0x5A;

FuzzConnection& stack() {
    static FuzzConnection* s = new FuzzConnection(1100, 110, 0x20000000);
    return *s;
}

// Data in order from the peer; what the window does not take is lost, as
// the peer would send it again later.
void deliver(FuzzConnection& s, const Bytes& data) {
    if (data.empty()) return;
    s.send(tcp_segment(PEER_IP, STACK_IP, s.peer_port, s.local_port, s.connection.rcv_nxt,
                       s.connection.snd_una, TCP_FLAG_ACK | TCP_FLAG_PSH, data));
}

std::string buffered(const SockCommon* socket) {
    return std::string(reinterpret_cast<const char*>(socket->rx_data),
                       static_cast<size_t>(socket->rx_len > 0 ? socket->rx_len : 0));
}

// The bytes left must be the tail of those that were there.
void check_took_front(const std::string& before, const SockCommon* socket) {
    std::string after = buffered(socket);
    if (after.size() > before.size() ||
        before.compare(before.size() - after.size(), after.size(), after) != 0)
        fuzz_invariant_broken("only the front of the buffer is taken");
}

// sock_get_line with a buffer of size bytes, checked against line_peek.
// Returns whether a line came out.
bool get_line_checked(SockCommon* socket, int size) {
    static char buffer[LARGEST_LINE_BUFFER + GUARD_BYTES];
    std::memset(buffer, GUARD, sizeof buffer);
    std::string before = buffered(socket);
    LinePeek peek = line_peek(reinterpret_cast<const uint8_t*>(before.data()),
                              static_cast<int>(before.size()), size, false);

    int length = sock_get_line(socket, buffer, size);

    for (int i = size > 0 ? size : 0; i < static_cast<int>(sizeof buffer); ++i)
        if (static_cast<uint8_t>(buffer[i]) != GUARD)
            fuzz_invariant_broken("sock_get_line writes only within the buffer size");
    check_took_front(before, socket);
    size_t taken = before.size() - static_cast<size_t>(socket->rx_len);

    if (size < 1) {
        if (length != 0 || taken != 0) fuzz_invariant_broken("a buffer of 0 bytes takes nothing");
        return false;
    }
    bool complete = size >= 2 && peek.shape == LineShape::complete;
    if (!complete) {
        if (length != 0) fuzz_invariant_broken("no line where line_peek sees none");
        if (taken != static_cast<size_t>(peek.skip))
            fuzz_invariant_broken("without a line only the rest of a line end is taken");
        return false;
    }
    if (length < 0 || length > size - 1) fuzz_invariant_broken("the line fits the buffer");
    if (buffer[length] != '\0' || std::strlen(buffer) != static_cast<size_t>(length))
        fuzz_invariant_broken("the line is terminated at its length");
    if (before.compare(static_cast<size_t>(peek.skip), static_cast<size_t>(length), buffer,
                       static_cast<size_t>(length)) != 0)
        fuzz_invariant_broken("the line is the buffered text");
    size_t least = static_cast<size_t>(peek.skip + length + 1);
    if (taken != least && taken != least + 1)
        fuzz_invariant_broken("a line takes its text, its end and at most a zero byte");
    return true;
}

// yakline's way of reading: a whole line when sock_get_line will give one,
// otherwise the buffered text (or the text up to a zero byte) as a piece
// of a line. Another reader built on the socket can be checked here in the
// same way: whatever it takes must be the front of the buffer, and it must
// take something whenever the buffer is full. (mailvac reads into a buffer
// of its own; fuzz_pop_lines checks that reader.)
void program_read(SockCommon* socket, int size) {
    bool full = socket->rx_len >= socket->rx_capacity;
    LinePeek peek = line_peek(socket->rx_data, socket->rx_len, size, full);
    if (full && peek.shape == LineShape::waiting)
        fuzz_invariant_broken("a full buffer gives a line or a piece");
    if (peek.shape == LineShape::complete) {
        if (!get_line_checked(socket, size)) fuzz_invariant_broken("a complete line comes out");
        return;
    }
    static uint8_t piece[LARGEST_LINE_BUFFER];
    std::string before = buffered(socket);
    if (peek.skip > 0 && sock_read_some(socket, piece, static_cast<int16_t>(peek.skip)) != peek.skip)
        fuzz_invariant_broken("the rest of a line end can be taken");
    if (peek.shape == LineShape::piece &&
        sock_read_some(socket, piece, static_cast<int16_t>(peek.piece_length)) != peek.piece_length)
        fuzz_invariant_broken("a piece can be taken whole");
    check_took_front(before, socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzConnection& s = stack();
    if (++s.runs % 1000 == 0) s.restart_driver();
    fake_driver_clear_sent();
    if (!s.establish()) return 0;
    SockCommon* socket = &s.connection;

    size_t at = 0;
    int records = 0;
    while (at + 2 <= size && records++ < 256) {
        uint8_t action = data[at];
        size_t count = data[at + 1];
        at += 2;
        switch (action & 3) {
        case 0:
        case 1: {
            if (count > size - at) count = size - at;
            deliver(s, Bytes(data + at, data + at + count));
            at += count;
            break;
        }
        case 2:
            get_line_checked(socket, count == 255 ? LARGEST_LINE_BUFFER : static_cast<int>(count));
            break;
        default:
            program_read(socket, (action & 4) ? LARGEST_LINE_BUFFER : 81);
            break;
        }
        s.check();
    }
    return 0;
}
