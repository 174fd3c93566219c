// Line reads, the data-ready test and the mode and buffer settings, on
// socket records filled by hand: these routines work on the receive buffer
// alone, so no connection is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "net/net.h"
#include "zepnet.h"

namespace {

using namespace std::string_literals;

// A UDP record with the given bytes buffered: sock_get_line treats UDP and
// TCP buffers alike, and a UDP record needs no connection behind it.
struct BufferedSocket {
    UdpSocket record{};

    explicit BufferedSocket(const std::string& bytes = "", uint16_t mode = 0) {
        record.protocol = 17;
        record.rx_data = record.rx_store;
        record.rx_capacity = SOCK_BUFFER_SIZE;
        record.mode = mode;
        append(bytes);
    }
    void append(const std::string& bytes) {
        std::memcpy(record.rx_data + record.rx_len, bytes.data(), bytes.size());
        record.rx_len = static_cast<int16_t>(record.rx_len + bytes.size());
    }
    std::string buffered() const {
        return std::string(reinterpret_cast<const char*>(record.rx_data),
                           static_cast<size_t>(record.rx_len));
    }
};

struct LineStep {
    std::string arriving;  // appended to the receive buffer before the call
    int length;            // what sock_get_line returns
    std::string line;      // the caller's buffer afterwards; UNTOUCHED when the call
                           // must not write to it at all
};

const std::string UNTOUCHED = "(untouched)";

struct LineCase {
    const char* name;
    std::string buffered;
    int size;
    std::vector<LineStep> steps;
    std::string left;      // the receive buffer after the last step
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class GetLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(GetLine, TakesCompleteLinesOnly) {
    const LineCase& c = GetParam();
    BufferedSocket socket(c.buffered);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const LineStep& step = c.steps[i];
        socket.append(step.arriving);
        // Guard bytes behind the caller's buffer show any write beyond size.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 16, '#');
        int length = sock_get_line(&socket.record, buffer.data(), c.size);
        EXPECT_EQ(length, step.length) << "step " << i;
        if (step.line == UNTOUCHED)
            EXPECT_EQ(buffer[0], '#') << "step " << i;
        else
            EXPECT_EQ(std::string(buffer.data()), step.line) << "step " << i;
        for (size_t guard = static_cast<size_t>(c.size); guard < buffer.size(); ++guard)
            ASSERT_EQ(buffer[guard], '#') << "written beyond size at step " << i;
    }
    EXPECT_EQ(socket.buffered(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetLine,
    ::testing::Values(
        LineCase{"CrLfPair", "+OK\r\n-ERR\r\n", 80, {{"", 3, "+OK"}, {"", 4, "-ERR"}}, "\n"},
        LineCase{"CrNulTakenWhole", "abc\r\0"s, 80, {{"", 3, "abc"}}, ""},
        LineCase{"IncompleteThenCompleted", "abc", 80, {{"", 0, ""}, {"\r\n", 3, "abc"}}, "\n"},
        LineCase{"LineFeedBeforeCr", "ab\ncd\r", 80, {{"", 2, "ab"}, {"", 2, "cd"}}, ""},
        LineCase{"NoCrWithinSizeMinusOne", "abcdef\r", 4, {{"", 0, ""}}, "abcdef\r"},
        LineCase{"ExactFitNeedsRoomForCr", "abc\r", 5, {{"", 3, "abc"}}, ""},
        LineCase{"CrJustBeyondRoom", "abc\r", 4, {{"", 0, ""}}, "abc\r"},
        LineCase{"EmptyLine", "\r\nxyz\r\n", 80, {{"", 0, ""}, {"", 3, "xyz"}}, "\n"},
        LineCase{"BareCr", "ab\rcd", 80, {{"", 2, "ab"}}, "cd"},
        LineCase{"LineFeedAloneNeverEnds", "ab\ncd", 80, {{"", 0, ""}}, "ab\ncd"},
        LineCase{"LeadingNulDropped", "\0abc\r"s, 80, {{"", 3, "abc"}}, ""},
        LineCase{"OnlyLeftoverLineFeed", "\n", 80, {{"", 0, UNTOUCHED}}, ""},
        LineCase{"NothingBuffered", "", 80, {{"", 0, UNTOUCHED}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadyCase {
    const char* name;
    uint16_t mode;
    std::string buffered;
    int ready;
    std::string left;
};

void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.name; }

class BytesReady : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(BytesReady, LineModeWaitsForCarriageReturn) {
    const ReadyCase& c = GetParam();
    BufferedSocket socket(c.buffered, c.mode);
    EXPECT_EQ(sock_bytes_ready(&socket.record), c.ready);
    EXPECT_EQ(socket.buffered(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BytesReady,
    ::testing::Values(ReadyCase{"LineNoCr", MODE_ASCII, "abc", 0, "abc"},
                      ReadyCase{"LineWithCr", MODE_ASCII, "abc\r", 4, "abc\r"},
                      ReadyCase{"LineLeadingLfDropped", MODE_ASCII, "\nabc\r", 4, "abc\r"},
                      ReadyCase{"LineOnlyLf", MODE_ASCII, "\n", 0, ""},
                      ReadyCase{"LineLfIsNotALineEnd", MODE_ASCII, "ab\ncd", 0, "ab\ncd"},
                      ReadyCase{"BinaryAnyBytes", 0, "\nab", 3, "\nab"},
                      ReadyCase{"Empty", MODE_ASCII, "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One line scanned per call; it never waits.
TEST(ReadFormatted, ScansOneCompleteLine) {
    BufferedSocket socket("12 abc\r\n\r\n7");
    int number = 0;
    char word[8] = "";

    EXPECT_EQ(sock_read_formatted(&socket.record, "%d %7s", &number, word), 2);
    EXPECT_EQ(number, 12);
    EXPECT_STREQ(word, "abc");
    EXPECT_EQ(sock_read_formatted(&socket.record, "%d", &number), 0);  // the empty line
    EXPECT_EQ(socket.buffered(), "\n7");
    EXPECT_EQ(sock_read_formatted(&socket.record, "%d", &number), 0);  // no complete line
    EXPECT_EQ(socket.buffered(), "7");

    socket.record.protocol = 0;  // the socket died with the line unfinished
    EXPECT_EQ(sock_read_formatted(&socket.record, "%d", &number), -1);
}

// Bits 0 and 1 are replaced; other bits are added and never removed.
TEST(SetMode, ReplacesLowBitsAndKeepsOthers) {
    struct Row {
        uint16_t before, value, after;
    };
    const Row rows[] = {
        {MODE_UDP_NO_CHECKSUM, MODE_ASCII, MODE_ASCII},
        {0, MODE_ASCII | MODE_TCP_SEND_EACH, MODE_ASCII | MODE_TCP_SEND_EACH},
        {MODE_ASCII | MODE_TCP_SEND_EACH, 0, MODE_TCP_SEND_EACH},
        {MODE_ASCII | MODE_UDP_NO_CHECKSUM, 0, 0},
        {MODE_HOLD_NEXT | MODE_ASCII, MODE_UDP_NO_CHECKSUM, MODE_HOLD_NEXT | MODE_UDP_NO_CHECKSUM},
    };
    for (const Row& row : rows) {
        BufferedSocket socket("", row.before);
        sock_set_mode(&socket.record, row.value);
        EXPECT_EQ(socket.record.mode, row.after) << row.before << " with " << row.value;
    }
}

TEST(SetRxBuffer, LendsAndRestoresStorage) {
    BufferedSocket socket("xy");
    uint8_t lent[100];

    EXPECT_EQ(sock_set_rx_buffer(&socket.record, lent, -1), 0);
    EXPECT_EQ(socket.record.rx_data, socket.record.rx_store);
    EXPECT_EQ(socket.record.rx_capacity, SOCK_BUFFER_SIZE);

    EXPECT_EQ(sock_set_rx_buffer(&socket.record, lent, sizeof lent), 100);
    EXPECT_EQ(socket.record.rx_data, lent);
    EXPECT_EQ(socket.record.rx_len, 2);  // buffered bytes are neither moved nor dropped

    EXPECT_EQ(sock_set_rx_buffer(&socket.record, lent, 0), SOCK_BUFFER_SIZE);
    EXPECT_EQ(socket.record.rx_data, socket.record.rx_store);

    sock_set_rx_buffer(&socket.record, lent, sizeof lent);
    EXPECT_EQ(sock_set_rx_buffer(&socket.record, nullptr, 50), SOCK_BUFFER_SIZE);
    EXPECT_EQ(socket.record.rx_data, socket.record.rx_store);
}

TEST(ErrorText, EightyCharactersCountAsNone) {
    BufferedSocket socket;
    const std::string short_text(79, 'e');
    const std::string long_text(80, 'e');
    EXPECT_EQ(sock_error_text(&socket.record), nullptr);
    socket.record.error_text = short_text.c_str();
    EXPECT_EQ(sock_error_text(&socket.record), short_text.c_str());
    socket.record.error_text = long_text.c_str();
    EXPECT_EQ(sock_error_text(&socket.record), nullptr);
}

// The edges of the state table: its last state, a state beyond it, a UDP
// record and a dead record (protocol 0): kind, text, connected.
TEST(SocketStatus, KindTextAndConnectedPerState) {
    struct Row {
        uint16_t protocol, state;
        int kind;
        const char* text;
        int connected;
    };
    const Row rows[] = {
        {6, TCP_CLOSED, 2, "Closed", 0},          {6, 13, 0, "Not an active socket", 0},
        {17, 0, 1, "UDP Socket", 1},              {0, TCP_ESTAB, 0, "Not an active socket", 0},
    };
    for (const Row& row : rows) {
        static TcpSocket record;
        record = TcpSocket{};
        record.protocol = row.protocol;
        record.state = row.state;
        EXPECT_EQ(sock_active_kind(&record), row.kind) << row.protocol << "/" << row.state;
        EXPECT_STREQ(sock_state_text(&record), row.text) << row.protocol << "/" << row.state;
        EXPECT_EQ(sock_is_connected(&record), row.connected) << row.protocol << "/" << row.state;
    }
}

}  // namespace
