// The daytime program's TIME query against a scripted server on the fake
// driver: the four bytes are read, and a server that closes after fewer
// is given up on at once.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

#include "../../../programs/daytime/daytime.h"

namespace {

// Accepts the connection, then sends `reply` and (when asked) closes.
struct TimePeer {
    std::string reply;
    bool close_after_reply = true;

    uint16_t stack_port = 0;
    uint32_t next_seq = 700000;
    uint32_t expected = 0;
    bool replied = false;

    uint16_t ident_count = 0;

    void send(uint8_t flags, const std::string& data = {}) {
        // Identifications counted in the high byte: frames waiting together
        // are taken in the order they were sent whichever way the stack
        // orders them.
        IpOptions ip;
        ++ident_count;
        ip.ident = static_cast<uint16_t>((ident_count << 8) | (ident_count >> 8));
        fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                     tcp_segment(PEER_IP, STACK_IP, TIME_PORT, stack_port, next_seq, expected,
                                                 flags, text_bytes(data), TcpOptions{}, ip)));
        next_seq += static_cast<uint32_t>(data.size());
        if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN)) next_seq += 1;
    }

    void take(const std::vector<uint8_t>& raw) {
        ParsedFrame frame = parse_frame(raw);
        if (!frame.ok || harness_answer_arp(frame)) return;
        if (frame.type != 0x0800 || frame.protocol != 6 || (frame.flags & TCP_FLAG_RST)) return;
        if ((frame.flags & TCP_FLAG_SYN) && !(frame.flags & TCP_FLAG_ACK)) {
            stack_port = frame.source_port;
            expected = frame.seq + 1;
            send(TCP_FLAG_SYN | TCP_FLAG_ACK);
            return;
        }
        if (frame.flags & TCP_FLAG_FIN) {
            expected = frame.seq + static_cast<uint32_t>(frame.data.size()) + 1;
            send(TCP_FLAG_ACK);
            return;
        }
        if (!replied && (frame.flags & TCP_FLAG_ACK)) {
            replied = true;
            // The data and the close in separate segments.
            if (!reply.empty()) send(TCP_FLAG_ACK | TCP_FLAG_PSH, reply);
            if (close_after_reply) send(TCP_FLAG_ACK | TCP_FLAG_FIN);
        }
    }
};

struct ShortReply {
    const char* name;
    std::string reply;
    uint32_t value;   // 0: no time
};

class DaytimeQuery : public ::testing::TestWithParam<ShortReply> {};

INSTANTIATE_TEST_SUITE_P(Replies, DaytimeQuery,
                         ::testing::Values(ShortReply{"nothing", "", 0}, ShortReply{"one_byte", "\x01", 0},
                                           ShortReply{"two_bytes", "\x01\x02", 0},
                                           ShortReply{"three_bytes", "\x01\x02\x03", 0},
                                           ShortReply{"four_bytes", "\xd9\xbc\x96\x80", 0xD9BC9680u}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that closes after fewer than four bytes is given up on within a
// second (18 ticks) of its close, not after the connection's time limits.
TEST_P(DaytimeQuery, ShortRepliesFailAtOnceWholeOnesAreRead) {
    const ShortReply& c = GetParam();
    Harness harness;
    TimePeer peer;
    peer.reply = c.reply;
    fake_driver_set_peer([&peer](const FakeFrame& frame) { peer.take(frame); });
    uint32_t start = host_tick_count();
    uint32_t value = get_time(PEER_IP);
    uint32_t ticks = host_tick_count() - start;
    fake_driver_set_peer(nullptr);
    EXPECT_EQ(value, c.value);
    EXPECT_LT(ticks, 18u);
}

}  // namespace
