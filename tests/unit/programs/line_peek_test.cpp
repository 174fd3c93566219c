// The programs' look at a receive buffer: whether sock_get_line will give a
// line, or the text must be taken as a piece of one. Each case is also run
// through the stack's own sock_get_line, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../programs/common/line_peek.h"
#include "zepnet.h"

namespace {

constexpr int TALK_SIZE = 81;    // yakline: 79 characters, CR, terminator
constexpr int MAIL_SIZE = 2049;  // mailvac: a whole receive buffer and the terminator

struct Case {
    const char* name;
    std::string bytes;
    int size;
    bool full;
    LineShape shape;
    int skip;
    int piece_length;
};

std::string repeat(char c, int count) {
    return std::string(static_cast<size_t>(count), c);
}

TEST(LinePeek, AgreesWithSockGetLine) {
    const Case cases[] = {
        {"empty buffer", "", TALK_SIZE, false, LineShape::waiting, 0, 0},
        {"line", "abc\r\n", TALK_SIZE, false, LineShape::complete, 0, 0},
        {"no CR yet", "abc", TALK_SIZE, false, LineShape::waiting, 0, 0},
        {"leftover LF, then a line", "\nabc\r", TALK_SIZE, false, LineShape::complete, 1, 0},
        {"leftover LF alone", "\n", TALK_SIZE, false, LineShape::waiting, 1, 0},
        {"empty line", "\r\n", TALK_SIZE, false, LineShape::complete, 0, 0},
        {"LF inside a line", "ab\ncd\r", TALK_SIZE, false, LineShape::complete, 0, 0},
        {"79 characters fit", repeat('a', 79) + "\r\n", TALK_SIZE, false, LineShape::complete, 0, 0},
        {"80 characters may still end", repeat('a', 80), TALK_SIZE, false, LineShape::waiting, 0, 0},
        {"81 characters: too long", repeat('a', 81), TALK_SIZE, false, LineShape::piece, 0, 80},
        {"80 characters and CR: too long", repeat('a', 80) + "\r", TALK_SIZE, false, LineShape::piece, 0, 80},
        {"zero byte before CR", std::string("ab\0cd\r", 6), TALK_SIZE, false, LineShape::piece, 0, 3},
        {"leading zero byte", std::string("\0ab\r", 4), TALK_SIZE, false, LineShape::complete, 1, 0},
        {"CR then zero byte", std::string("ab\r\0", 4), TALK_SIZE, false, LineShape::complete, 0, 0},
        {"full buffer without CR", "abc", TALK_SIZE, true, LineShape::piece, 0, 3},
        {"full buffer after a leftover LF", "\nabc", TALK_SIZE, true, LineShape::piece, 1, 3},
        {"mail: 2047 and CR", repeat('m', 2047) + "\r", MAIL_SIZE, false, LineShape::complete, 0, 0},
        {"mail: 2048 waiting", repeat('m', 2048), MAIL_SIZE, false, LineShape::waiting, 0, 0},
        {"mail: 2048 in a full buffer", repeat('m', 2048), MAIL_SIZE, true, LineShape::piece, 0, 2048},
        {"mail: 600-character line", repeat('m', 600) + "\r\n", MAIL_SIZE, false, LineShape::complete, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        int length = static_cast<int>(c.bytes.size());
        LinePeek peek = line_peek(data, length, c.size, c.full);
        EXPECT_EQ(peek.shape, c.shape);
        EXPECT_EQ(peek.skip, c.skip);
        EXPECT_EQ(peek.piece_length, c.piece_length);

        // The stack's line read on the same bytes (a UDP record, so that no
        // acknowledgement is sent): it takes a line exactly when the peek
        // says complete, and otherwise nothing but the leftover byte.
        static UdpSocket socket;
        memset(&socket, 0, sizeof socket);
        socket.protocol = 17;
        socket.rx_data = socket.rx_store;
        socket.rx_capacity = SOCK_BUFFER_SIZE;
        memcpy(socket.rx_store, data, c.bytes.size());
        socket.rx_len = static_cast<int16_t>(length);
        std::string buffer(static_cast<size_t>(c.size), 'x');
        int got = sock_get_line(&socket, buffer.data(), c.size);
        int taken = length - socket.rx_len;
        if (c.shape == LineShape::complete) {
            EXPECT_GT(taken, c.skip);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(taken, c.skip);
        }
    }
}

}  // namespace
