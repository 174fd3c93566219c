// The receive side at speed: window updates when a read opens the window,
// out-of-order segments kept until the gap fills, and whole transfers
// through a large lent buffer, with loss and reordering, byte for byte.
#include <cstring>
#include <string>

#include "tcp_fixture.h"

namespace {

uint8_t lent[32767];

}  // namespace

// After the data is in and acknowledged, a read opens the window by what
// it takes: by a quarter of the buffer or more the update goes at once, by
// at least min(MSS, half the buffer) at the end of the next poll pass, and
// a smaller opening waits.
TEST_F(TcpTest, ReadTellsTheOpenedWindowByHowFarItOpened) {
    enum Answer { at_once, pass_end, waits };
    struct Case {
        const char* name;
        int16_t capacity;  // 0: the socket's own 2048 bytes
        int received;
        int read;
        Answer answer;
    };
    const Case cases[] = {
        {"a few bytes", 0, 100, 30, waits},
        {"a few bytes that empty the buffer", 0, 100, 100, waits},
        {"a quarter of 2048", 0, 1000, 600, at_once},
        {"one MSS of 32767", 32767, 2800, 1500, pass_end},
        {"less than one MSS of 32767", 32767, 2800, 1000, waits},
        {"a quarter of 32767", 32767, 9800, 9000, at_once},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        if (c.capacity != 0) sock_set_rx_buffer(&sock, lent, c.capacity);
        sock.rto = 10;  // a round trip of some ticks: "soon" is not "at once"
        Bytes data = filled(static_cast<size_t>(c.received));
        for (size_t at = 0; at < data.size(); at += 1400) {
            size_t n = std::min<size_t>(1400, data.size() - at);
            peer_send(TCP_FLAG_ACK, sock.snd_una, Bytes(data.begin() + static_cast<long>(at),
                                                        data.begin() + static_cast<long>(at + n)));
        }
        ASSERT_EQ(sock.rx_len, c.received);
        ASSERT_EQ(sock.ack_owed, 0);
        record_sites();
        std::vector<uint8_t> out(static_cast<size_t>(c.read));
        ASSERT_EQ(tcp_copy_out(&sock, out.data(), static_cast<int16_t>(c.read)), c.read);
        EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(data.begin(), data.begin() + c.read));
        std::vector<uint16_t> during_read = sites();
        net_poll(nullptr);
        std::vector<uint16_t> expected_read = c.answer == at_once ? std::vector<uint16_t>{SITE_COPY_OUT}
                                                                   : std::vector<uint16_t>{};
        EXPECT_EQ(during_read, expected_read);
        std::vector<uint16_t> expected_pass = expected_read;
        if (c.answer == pass_end) expected_pass.push_back(SITE_PASS_END);
        EXPECT_EQ(sites(), expected_pass);
        if (c.answer != waits) {
            auto sent = tcp_sent();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back().window, (c.capacity != 0 ? c.capacity : 2048) - (c.received - c.read));
        }
        transmit_hook = nullptr;
        tcp_sock_abort(&sock);
        clear();
    }
}

// Segments after a gap are kept in the free part of the buffer and join the
// data once the gap fills; the repeated acknowledgements in between name
// the gap.
TEST_F(TcpTest, OutOfOrderSegmentsAreKeptUntilTheGapFills) {
    struct Piece {
        int start;
        int length;
    };
    struct Case {
        const char* name;
        std::vector<Piece> order;  // as the peer's segments arrive
    };
    const Case cases[] = {
        {"one gap", {{100, 100}, {200, 100}, {0, 100}}},
        {"overlapping and repeated", {{150, 100}, {100, 100}, {150, 100}, {0, 120}}},
        {"islands merge", {{300, 50}, {100, 50}, {200, 50}, {150, 50}, {250, 50}, {0, 100}}},
        {"filled from the back", {{250, 100}, {200, 50}, {100, 100}, {0, 100}}},
        // The fifth island finds no free range and must come again.
        {"more islands than ranges",
         {{100, 10}, {200, 10}, {300, 10}, {400, 10}, {500, 10}, {0, 100}, {110, 90},
          {210, 90}, {310, 90}, {410, 90}, {500, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        // Some data read already, so that unread data does not start at the
        // front of the buffer.
        peer_send(TCP_FLAG_ACK, sock.snd_una, filled(700, 9));
        uint8_t sink[700];
        ASSERT_EQ(tcp_copy_out(&sock, sink, 500), 500);
        uint32_t base = peer_seq;
        int end = 0;
        for (const Piece& p : c.order) end = std::max(end, p.start + p.length);
        Bytes stream = filled(static_cast<size_t>(end), 1);
        for (const Piece& p : c.order) {
            clear();
            Bytes piece(stream.begin() + p.start, stream.begin() + p.start + p.length);
            deliver(TCP_FLAG_ACK, base + static_cast<uint32_t>(p.start), sock.snd_una, piece);
            auto sent = tcp_sent();
            ASSERT_EQ(sent.size(), 1u);  // answered in the same pass
            EXPECT_EQ(sent[0].ack, sock.rcv_nxt);
        }
        ASSERT_EQ(sock.rcv_nxt, base + static_cast<uint32_t>(end));
        ASSERT_EQ(sock.rx_len, 200 + end);
        EXPECT_EQ(sock.rx_range_count, 0);
        std::vector<uint8_t> out(static_cast<size_t>(sock.rx_len));
        ASSERT_EQ(tcp_copy_out(&sock, out.data(), sock.rx_len), 200 + end);
        EXPECT_EQ(Bytes(out.begin() + 200, out.end()), stream);
        tcp_sock_abort(&sock);
    }
}

// A line read copies the line and nothing more, and leaves the rest of the
// buffer where it lies.
TEST_F(TcpTest, LineReadTakesOnlyTheLine) {
    ASSERT_NO_FATAL_FAILURE(establish());
    sock_set_rx_buffer(&sock, lent, sizeof lent);
    std::string long_line(600, 'q');
    peer_send(TCP_FLAG_ACK, sock.snd_una, text_bytes("abc\r\n" + long_line + "\r\n"));
    std::string buffer(2048, 'x');
    ASSERT_EQ(sock_get_line(&sock, buffer.data(), 2048), 3);
    EXPECT_STREQ(buffer.c_str(), "abc");
    EXPECT_EQ(buffer.find_first_not_of('x', 4), std::string::npos);
    EXPECT_EQ(sock.rx_data, lent + 4);  // the rest was not moved down
    EXPECT_EQ(sock.rx_len, 1 + 600 + 2);
    ASSERT_EQ(sock_get_line(&sock, buffer.data(), 2048), 600);
    EXPECT_EQ(std::string(buffer.c_str()), long_line);
    EXPECT_EQ(sock.rx_len, 1);
}

namespace {

// A sender for the simulated transfers: sends within the window the stack
// advertises, loses or swaps segments by a fixed pattern on their first
// sending, and resends only the segment at the acknowledged point once a
// round brings no progress.
struct TransferCase {
    const char* name;
    size_t bytes;
    bool lines;      // text lines read with sock_get_line, else bytes with tcp_copy_out
    int lose_every;  // 0: nothing lost
    int swap_every;  // 0: nothing reordered
};

Bytes transfer_data(const TransferCase& c) {
    if (!c.lines) return filled(c.bytes, 5);
    // Lines of 1 to 600 characters, ended by CR LF.
    std::string text;
    for (unsigned i = 0; text.size() < c.bytes; ++i) {
        size_t length = (i % 7 == 3) ? 600 : (i * 37) % 120 + 1;
        for (size_t k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + (i + k) % 26));
        text += "\r\n";
    }
    return text_bytes(text);
}

}  // namespace

class TcpTransfer : public TcpTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TcpTransfer, ArrivesByteExactThroughALargeBuffer) {
    const TransferCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(establish());
    ASSERT_EQ(sock_set_rx_buffer(&sock, lent, sizeof lent), 32767);
    if (c.lines) sock_set_mode(&sock, MODE_ASCII);
    Bytes data = transfer_data(c);
    const uint32_t start = peer_seq;
    const uint32_t mss_now = sock.conn_mss;

    uint32_t acked = 0;        // bytes the stack acknowledged
    uint32_t next = 0;         // bytes sent at least once
    uint32_t window = 2048;
    int lost = 0, resent = 0;
    unsigned segment_number = 0;
    Bytes out;
    std::string line(2048, '\0');
    uint8_t chunk[3000];

    for (int round = 0; round < 200000 && acked < data.size(); ++round) {
        // New segments within the window, some lost, some pairs swapped.
        std::vector<std::pair<uint32_t, uint32_t>> batch;
        while (next < data.size() && next + 1 <= acked + window && batch.size() < 8) {
            uint32_t n = std::min<uint32_t>({mss_now, static_cast<uint32_t>(data.size()) - next,
                                             acked + window - next});
            ++segment_number;
            if (c.lose_every != 0 && segment_number % c.lose_every == 0)
                ++lost;
            else
                batch.emplace_back(next, n);
            next += n;
        }
        if (c.swap_every != 0)
            for (size_t i = 0; i + 1 < batch.size(); ++i)
                if ((segment_number + i) % c.swap_every == 0) std::swap(batch[i], batch[i + 1]);
        if (batch.empty() && next > acked) {
            // Nothing new to send and no progress: resend at the gap.
            batch.emplace_back(acked, std::min<uint32_t>(mss_now, next - acked));
            ++resent;
        }
        clear();
        uint16_t ident = 1;
        for (auto [at, n] : batch)
            queue(TCP_FLAG_ACK, start + at, sock.snd_una,
                  Bytes(data.begin() + at, data.begin() + at + n), ident++);
        net_poll(&sock);

        // The program reads what is there.
        if (c.lines) {
            int length;
            while ((length = sock_get_line(&sock, line.data(), 2048)) > 0 || sock.rx_len > 0) {
                if (length == 0) {
                    // An empty line, or an incomplete one: stop at the latter.
                    int waiting = sock.rx_len;
                    if (waiting > 0 && (sock.rx_data[0] == '\r')) {
                        sock_get_line(&sock, line.data(), 2048);
                        out.push_back('\r');
                        out.push_back('\n');
                        continue;
                    }
                    break;
                }
                out.insert(out.end(), line.data(), line.data() + length);
                out.push_back('\r');
                out.push_back('\n');
            }
        } else {
            int n;
            while ((n = tcp_copy_out(&sock, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
        }

        for (const auto& f : tcp_sent()) {
            uint32_t a = f.ack - start;
            if (a > acked && a <= data.size()) acked = a;
            window = f.window;
        }
    }
    ASSERT_EQ(acked, data.size());
    EXPECT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
    // One lost segment costs one resend, a swapped pair none.
    EXPECT_EQ(resent, lost);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, TcpTransfer,
    ::testing::Values(TransferCase{"stream_1MiB", 1 << 20, false, 0, 0},
                      TransferCase{"stream_1MiB_lossy_reordered", 1 << 20, false, 23, 5},
                      TransferCase{"lines_lossy_reordered", 300000, true, 17, 7}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });
