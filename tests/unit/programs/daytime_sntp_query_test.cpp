// daytime -n's exchange against a scripted NTP server on the fake driver:
// replies that fail the checks are passed over while the wait goes on, a
// kiss-o'-death or a port-unreachable ends it at once, and silence lasts
// the time limit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

#include "../../../programs/daytime/daytime.h"
#include "../../../programs/daytime/sntp.h"

namespace {

constexpr uint32_t SERVER_SECONDS = 0xEEC34C81u;  // 2026-12-09 03:41:53 UTC
constexpr int64_t SERVER_UNIX_NANOS = 1796787713LL * 1000000000;

// Answers each request to port 123 with the replies of the plan, in order:
// "good", "origin" (wrong origin timestamp), "mode3", "li3", "kiss" (RATE),
// "forged-kiss" (wrong origin), "unreachable" (an ICMP port unreachable).
struct NtpPeer {
    std::vector<std::string> plan;
    int requests = 0;

    static Bytes reply(const std::string& kind, const ParsedFrame& request) {
        Bytes packet(48, 0);
        uint8_t leap = 0, mode = 4, stratum = 2;
        if (kind == "mode3") mode = 3;
        if (kind == "li3") leap = 3;
        if (kind == "kiss" || kind == "forged-kiss") {
            leap = 3;
            stratum = 0;
            packet[12] = 'R', packet[13] = 'A', packet[14] = 'T', packet[15] = 'E';
        }
        packet[0] = static_cast<uint8_t>(leap << 6 | 4 << 3 | mode);
        packet[1] = stratum;
        for (int i = 0; i < 8; ++i) packet[24 + i] = request.data[40 + i];
        if (kind == "origin" || kind == "forged-kiss") packet[31] ^= 1;
        for (int at : {32, 40}) {
            packet[at] = SERVER_SECONDS >> 24, packet[at + 1] = (SERVER_SECONDS >> 16) & 0xFF;
            packet[at + 2] = (SERVER_SECONDS >> 8) & 0xFF, packet[at + 3] = SERVER_SECONDS & 0xFF;
        }
        return packet;
    }

    void take(const FakeFrame& raw) {
        ParsedFrame frame = parse_frame(raw);
        if (!frame.ok || harness_answer_arp(frame)) return;
        if (frame.type != 0x0800 || frame.protocol != 17 || frame.destination_port != NTP_PORT) return;
        ++requests;
        if (frame.data.size() != 48 || frame.data[0] != 0x23) return;
        for (const std::string& kind : plan) {
            Bytes ip;
            if (kind == "unreachable") {
                Bytes quoted(frame.payload.begin(), frame.payload.begin() + 28);
                ip = ip_datagram(PEER_IP, STACK_IP, 1, icmp_message(3, 3, 0, quoted));
            } else {
                ip = udp_datagram(PEER_IP, STACK_IP, NTP_PORT, frame.source_port, reply(kind, frame));
            }
            fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, ip));
        }
    }
};

struct QueryCase {
    const char* name;
    std::vector<std::string> plan;
    SntpResult result;
    bool waits_out_the_limit;
};

// Named by their name in test listings.
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

class SntpQuery : public ::testing::TestWithParam<QueryCase> {};

INSTANTIATE_TEST_SUITE_P(
    Replies, SntpQuery,
    ::testing::Values(QueryCase{"good", {"good"}, SntpResult::time, false},
                      QueryCase{"wrong_origin_then_good", {"origin", "good"}, SntpResult::time, false},
                      QueryCase{"mode_3_then_good", {"mode3", "good"}, SntpResult::time, false},
                      QueryCase{"forged_kiss_then_good", {"forged-kiss", "good"}, SntpResult::time, false},
                      QueryCase{"good_then_kiss", {"good", "kiss"}, SntpResult::time, false},
                      QueryCase{"leap_3_then_kiss", {"li3", "kiss"}, SntpResult::kiss, false},
                      QueryCase{"kiss", {"kiss"}, SntpResult::kiss, false},
                      QueryCase{"port_unreachable", {"unreachable"}, SntpResult::none, false},
                      QueryCase{"wrong_origin_only", {"origin"}, SntpResult::none, true},
                      QueryCase{"leap_3_only", {"li3"}, SntpResult::none, true},
                      QueryCase{"silence", {}, SntpResult::none, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SntpQuery, TakesTheFirstUsableReplyWithinTheLimit) {
    const QueryCase& c = GetParam();
    Harness harness;
    sock_delay = 2;  // 36 ticks
    NtpPeer peer;
    peer.plan = c.plan;
    fake_driver_set_peer([&peer](const FakeFrame& frame) { peer.take(frame); });
    uint32_t start = host_tick_count();
    int64_t server_nanos = 0;
    SntpResult result = get_sntp_time(PEER_IP, true, &server_nanos);
    uint32_t ticks = host_tick_count() - start;
    fake_driver_set_peer(nullptr);

    EXPECT_EQ(peer.requests, 1);
    ASSERT_EQ(static_cast<int>(result), static_cast<int>(c.result));
    if (c.waits_out_the_limit)
        EXPECT_GE(ticks, 36u);
    else
        EXPECT_LT(ticks, 18u);
    if (result == SntpResult::time) {
        // The server's time, moved on by half the (real) round trip.
        EXPECT_GE(server_nanos, SERVER_UNIX_NANOS);
        EXPECT_LT(server_nanos, SERVER_UNIX_NANOS + 1000000000);
    }
    // The socket is off the stack's list either way.
    EXPECT_EQ(udp_sockets, nullptr);
}

}  // namespace
