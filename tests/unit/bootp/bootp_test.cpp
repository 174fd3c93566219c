// BOOTP against a scripted server on the fake driver, with the virtual
// clock: request timing and contents, which replies are taken, the vendor
// options, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "names/bootp_internal.h"
#include "harness.h"

namespace {

constexpr uint32_t SERVER = ip4(198, 51, 100, 1);
constexpr uint32_t OFFERED = ip4(198, 51, 100, 50);

struct BootpRequest {
    uint32_t tick = 0;
    ParsedFrame frame;
    uint16_t secs = 0;
    Bytes xid;
};

// Answers every BOOTP request with what the script returns (nothing, or
// messages sent back one datagram each).
struct BootpServer {
    std::vector<BootpRequest> requests;
    std::function<std::vector<Bytes>(const BootpRequest&)> script;

    BootpServer() {
        fake_driver_set_peer([this](const FakeFrame& raw) {
            ParsedFrame f = parse_frame(raw);
            if (!f.ok || f.type != 0x0800 || f.protocol != 17 || f.destination_port != 67) return;
            BootpRequest r;
            r.tick = host_tick_count();
            r.frame = f;
            if (f.data.size() >= 10) {
                r.secs = get16(&f.data[8]);
                r.xid.assign(f.data.begin() + 4, f.data.begin() + 8);
            }
            requests.push_back(r);
            if (!script) return;
            // Rising IP identifications keep the replies in the order given.
            IpOptions ip;
            for (const Bytes& reply : script(r)) {
                fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                             udp_datagram(SERVER, OFFERED, 67, 68, reply,
                                                          UdpOptions{}, ip)));
                ++ip.ident;
            }
        });
    }
};

// A 300-byte reply for a request: yiaddr, the cookie and the given options
// from offset 240 (an end option follows them when there is room).
Bytes bootp_reply(const BootpRequest& request, uint32_t yiaddr, const Bytes& options,
                  size_t size = 300) {
    Bytes m(300, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    std::copy(request.xid.begin(), request.xid.end(), m.begin() + 4);
    put32(m, 16, yiaddr);
    std::copy(request.frame.data.begin() + 28, request.frame.data.begin() + 34, m.begin() + 28);
    m[236] = 99, m[237] = 130, m[238] = 83, m[239] = 99;
    std::copy(options.begin(), options.end(), m.begin() + 240);
    if (240 + options.size() < 300) m[240 + options.size()] = 255;
    m.resize(size, 0);
    return m;
}

uint32_t ticks_for(unsigned seconds) { return seconds * 1165u / 64u; }

}  // namespace

// The request timing for the two worked examples: the seed's low byte 11
// gives pauses of 10 seconds; with growth 5 (low byte 0xAB) the pauses are
// 15, 20, 25 seconds. secs grows by each pause before the pause grows.
struct TimingCase {
    uint32_t seed;
    std::vector<unsigned> pauses;   // seconds between consecutive requests
    std::vector<uint16_t> secs;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << "seed low byte " << (c.seed & 0xFF); }

class BootpTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(BootpTiming, PausesAndSecsFollowTheSeed) {
    const TimingCase& c = GetParam();
    Harness h;
    BootpServer server;
    my_ip = c.seed;
    bootp_timeout = 59;
    uint32_t start = host_tick_count();
    EXPECT_EQ(bootp_configure(), 1);
    EXPECT_EQ(my_ip, 0u) << "no reply: the address stays 0";
    EXPECT_NEAR(static_cast<double>(host_tick_count() - start), ticks_for(59), 2.0);
    ASSERT_EQ(server.requests.size(), c.secs.size());
    for (size_t i = 0; i < c.secs.size(); ++i)
        EXPECT_EQ(server.requests[i].secs, c.secs[i]) << "request " << i;
    for (size_t i = 0; i + 1 < c.secs.size(); ++i)
        EXPECT_NEAR(static_cast<double>(server.requests[i + 1].tick - server.requests[i].tick),
                    ticks_for(c.pauses[i]), 2.0)
            << "pause " << i;
    EXPECT_EQ(udp_sockets, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, BootpTiming,
    testing::Values(TimingCase{ip4(198, 51, 100, 11), {10, 10, 10, 10, 10}, {1, 11, 21, 31, 41, 51}},
                    TimingCase{ip4(198, 51, 100, 0xAB), {15, 20}, {1, 11, 26}}),
    [](const testing::TestParamInfo<TimingCase>& info) {
        return info.param.seed % 256 == 11 ? std::string("Growth0") : std::string("Growth5");
    });

// The request itself: broadcast from 0.0.0.0:68 to port 67, 300 bytes, the
// seed as xid in its memory order, the hardware address and the cookie.
TEST(BootpRequest, Contents) {
    Harness h;
    BootpServer server;
    my_ip = ip4(198, 51, 100, 11);
    bootp_timeout = 1;
    bootp_configure();
    ASSERT_GE(server.requests.size(), 1u);
    const ParsedFrame& f = server.requests[0].frame;
    EXPECT_EQ(std::memcmp(f.destination.b, BROADCAST_MAC.b, 6), 0);
    EXPECT_EQ(f.ip_source, 0u);
    EXPECT_EQ(f.ip_destination, 0xFFFFFFFFu);
    EXPECT_EQ(f.source_port, 68);
    ASSERT_EQ(f.data.size(), 300u);
    EXPECT_EQ(f.data[0], 1);
    EXPECT_EQ(f.data[1], 1);
    EXPECT_EQ(f.data[2], 6);
    const Bytes xid = {11, 100, 51, 198};
    EXPECT_EQ(server.requests[0].xid, xid);
    EXPECT_EQ(std::memcmp(&f.data[28], STACK_MAC.b, 6), 0);
    const Bytes cookie = {99, 130, 83, 99};
    EXPECT_EQ(Bytes(f.data.begin() + 236, f.data.begin() + 240), cookie);
    for (size_t i = 240; i < 300; ++i) EXPECT_EQ(f.data[i], 0) << i;
}

// Replies that are not ours (another xid, a request rather than a reply),
// too short, or offering an address no host can have are dropped; the next
// request still goes out at its time and its reply is taken.
struct BadReply {
    const char* label;
    Bytes (*make)(const BootpRequest&);
};

void PrintTo(const BadReply& c, std::ostream* os) { *os << c.label; }

class BootpIgnored : public testing::TestWithParam<BadReply> {};

TEST_P(BootpIgnored, NextRequestOnTimeAndItsReplyTaken) {
    BadReply bad = GetParam();
    Harness h;
    BootpServer server;
    server.script = [&](const BootpRequest& r) -> std::vector<Bytes> {
        if (server.requests.size() == 1) return {bad.make(r)};
        return {bootp_reply(r, OFFERED, {})};
    };
    my_ip = ip4(198, 51, 100, 11);
    bootp_timeout = 30;
    EXPECT_EQ(bootp_configure(), 0);
    EXPECT_EQ(my_ip, OFFERED);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_NEAR(static_cast<double>(server.requests[1].tick - server.requests[0].tick),
                ticks_for(10), 2.0);
}

Bytes reply_with_other_xid(const BootpRequest& r) {
    BootpRequest other = r;
    other.xid[0] ^= 0xFF;
    return bootp_reply(other, ip4(198, 51, 100, 66), {});
}

Bytes reply_of_299_bytes(const BootpRequest& r) {
    return bootp_reply(r, ip4(198, 51, 100, 66), {}, 299);
}

Bytes reply_with_op_request(const BootpRequest& r) {
    Bytes m = bootp_reply(r, ip4(198, 51, 100, 66), {});
    m[0] = 1;
    return m;
}

template <uint32_t Address>
Bytes reply_offering(const BootpRequest& r) {
    return bootp_reply(r, Address, {});
}

INSTANTIATE_TEST_SUITE_P(Replies, BootpIgnored,
                         testing::Values(BadReply{"OtherXid", reply_with_other_xid},
                                         BadReply{"Short299", reply_of_299_bytes},
                                         BadReply{"OpRequest", reply_with_op_request},
                                         BadReply{"Broadcast", reply_offering<0xFFFFFFFFu>},
                                         BadReply{"Loopback", reply_offering<ip4(127, 0, 0, 1)>},
                                         BadReply{"ThisNetwork", reply_offering<ip4(0, 0, 0, 9)>},
                                         BadReply{"Multicast", reply_offering<ip4(224, 0, 0, 5)>},
                                         BadReply{"ClassE", reply_offering<ip4(240, 1, 2, 3)>}),
                         [](const testing::TestParamInfo<BadReply>& info) {
                             return std::string(info.param.label);
                         });

// Only impossible addresses are offered: none is taken, and BOOTP fails
// (start-up then ends with "BOOTP failed", see below).
TEST(BootpReplies, OnlyImpossibleAddressesFail) {
    Harness h;
    BootpServer server;
    server.script = [&](const BootpRequest& r) -> std::vector<Bytes> {
        return {bootp_reply(r, ip4(127, 0, 0, 1), {})};
    };
    my_ip = ip4(198, 51, 100, 11);
    bootp_timeout = 25;
    EXPECT_EQ(bootp_configure(), 1);
    EXPECT_EQ(my_ip, 0u);
    EXPECT_GE(server.requests.size(), 2u);
}

// Datagrams behind an acceptable reply, in the same poll, do not replace it:
// the first request's reply is taken.
TEST(BootpReplies, StrayDatagramsDoNotReplaceTheReply) {
    Harness h;
    BootpServer server;
    server.script = [&](const BootpRequest& r) -> std::vector<Bytes> {
        return {bootp_reply(r, OFFERED, {}), reply_with_other_xid(r), Bytes(12, 0xEE),
                reply_with_op_request(r)};
    };
    my_ip = ip4(198, 51, 100, 11);
    bootp_timeout = 30;
    EXPECT_EQ(bootp_configure(), 0);
    EXPECT_EQ(my_ip, OFFERED);
    EXPECT_EQ(server.requests.size(), 1u);
}

// A full reply: mask, three routers (only the first becomes a gateway), two
// nameservers added behind the configured one, a cookie server, and a host
// name of 5 characters followed directly by another option.
TEST(BootpReplies, VendorOptionsAreApplied) {
    Harness h("MY_IP = 198.51.100.11\nNAMESERVER = 198.51.100.9\n");
    BootpServer server;
    const Bytes options = {1, 4, 255, 255, 255, 0,
                           3, 12, 198, 51, 100, 1, 198, 51, 100, 3, 198, 51, 100, 4,
                           6, 8, 198, 51, 100, 53, 198, 51, 100, 54,
                           8, 4, 198, 51, 100, 77,
                           12, 5, 'z', 'e', 'p', 'h', 'y',
                           42, 2, 1, 2};
    server.script = [&](const BootpRequest& r) -> std::vector<Bytes> {
        return {bootp_reply(r, OFFERED, options)};
    };
    int16_t nameservers_before = nameserver_count;
    EXPECT_EQ(bootp_configure(), 0);
    EXPECT_EQ(my_ip, OFFERED);
    EXPECT_EQ(netmask, ip4(255, 255, 255, 0));
    ASSERT_EQ(gateway_count, 1);
    EXPECT_EQ(gateway_table[0].router, ip4(198, 51, 100, 1));
    ASSERT_EQ(nameserver_count, nameservers_before + 2);
    EXPECT_EQ(nameservers[nameserver_count - 2], ip4(198, 51, 100, 53));
    EXPECT_EQ(nameservers[nameserver_count - 1], ip4(198, 51, 100, 54));
    ASSERT_EQ(cookie_server_count, 1);
    EXPECT_EQ(cookie_servers[0], ip4(198, 51, 100, 77));
    EXPECT_STREQ(hostname, "zephy");
    EXPECT_EQ(udp_sockets, nullptr);
}

// The option walk never reads past the 300 bytes: a length running past the
// end, and a length byte that would stand at offset 300, end it.
TEST(BootpReplies, OptionWalkStopsAtTheEnd) {
    Harness h;
    Bytes reply(300, 0);
    reply[236] = 99, reply[237] = 130, reply[238] = 83, reply[239] = 99;
    put32(reply, 16, OFFERED);
    // A host name whose length claims 80 bytes from offset 290.
    std::fill(reply.begin() + 240, reply.begin() + 290, 0);
    reply[290] = 12;
    reply[291] = 80;
    bootp_take_reply(reply.data());
    EXPECT_EQ(my_ip, OFFERED);
    EXPECT_STREQ(hostname, "");

    // A code byte as the very last byte: no length byte to read.
    Bytes last(300, 0);
    last[299] = 1;
    bootp_read_options(last.data());
    EXPECT_EQ(netmask, ip4(255, 255, 255, 0));
}

TEST(BootpFailures, SlipLinkCannotUseBootp) {
    FakeDriverOptions slip;
    slip.link_class = 6;
    Harness h("MY_IP = 198.51.100.2\n", slip);
    h.clear_sent();
    IpAddr before = my_ip;
    EXPECT_EQ(bootp_configure(), -1);
    EXPECT_EQ(my_ip, before);
    EXPECT_TRUE(fake_driver_sent().empty());
}

// No reply within BOOTPTO: start-up reports "BOOTP failed" and ends the
// program with status 3 through the normal exit, which releases the driver.
TEST(BootpFailuresDeathTest, NoReplyEndsStartupWithStatus3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Harness h("MY_IP = BOOTP\nBOOTPTO = 5\n", FakeDriverOptions{}, 100000, false);
            static std::string console_path = h.console_path;
            // Runs after the stack's exit handler, registered later by net_startup.
            std::atexit([] {
                std::ifstream in(console_path);
                std::stringstream text;
                text << in.rdbuf();
                std::fprintf(stderr, "console<%s> claimed=%d\n", text.str().c_str(),
                             fake_driver_claimed_types());
            });
            net_startup();
            std::fprintf(stderr, "start-up returned\n");
            std::_Exit(0);
        },
        testing::ExitedWithCode(3), "BOOTP failed\n\r> claimed=0");
}
