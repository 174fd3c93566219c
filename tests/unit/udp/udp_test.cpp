// UDP sockets: sending, the three receive passes, what a socket keeps, the
// length and checksum tests, and reading.
#include <gtest/gtest.h>

#include "../link/link_test_util.h"

namespace {

// A second host besides the peer; the fixture learns its hardware address, so datagrams from it
// and a socket bound to it need no ARP exchange.
const uint32_t OTHER_IP = ip4(198, 51, 100, 3);
const Mac OTHER_MAC = {{0x02, 0x66, 0x77, 0x88, 0x99, 0xAA}};

// Byte i is seed + 13*i, kept to its low 8 bits: seed 1 gives 1, 14, 27 and so on. A different
// seed gives a different payload, so a test can tell which datagram a socket kept.
Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// The source hardware address is PEER_MAC only for PEER_IP; every other source address gets
// OTHER_MAC. A test with a third host therefore builds its frame with eth_frame directly. ident
// sets the IP identification.
Bytes udp_frame(uint32_t source, uint16_t source_port, uint16_t destination_port,
                const Bytes& payload, uint32_t destination = STACK_IP,
                const UdpOptions& options = UdpOptions{}, uint16_t ident = 1) {
    IpOptions ip;
    ip.ident = ident;
    return eth_frame(STACK_MAC, source == PEER_IP ? PEER_MAC : OTHER_MAC, 0x0800,
                     udp_datagram(source, destination, source_port, destination_port, payload,
                                  options, ip));
}

// Reads the rx_len bytes that start at rx_data. After a partial udp_copy_out this is what is left,
// which CopyOutReadsInPieces relies on.
Bytes received(const SockCommon& s) { return Bytes(s.rx_data, s.rx_data + s.rx_len); }

// Opens sockets on the harness's stack and closes them again at the end,
// so no record outlives its test while still on the list.
struct UdpFixture : testing::Test {
    Harness h;
    // Up to four records per test; open() takes them in order.
    UdpSocket sockets[4];
    // The destructor closes exactly this many records, so a test that opens one by hand also
    // counts it here.
    int opened = 0;
    // Both mappings are learned before any open, since opening towards an address that cannot be
    // resolved fails (see UdpOpen).
    UdpFixture() {
        learn_mapping(PEER_IP, PEER_MAC);
        learn_mapping(OTHER_IP, OTHER_MAC);
    }
    // Runs before the member h is destroyed, so each record leaves the list while the harness
    // still exists.
    ~UdpFixture() override {
        for (int i = 0; i < opened; ++i) udp_sock_close(&sockets[i]);
    }
    UdpSocket& open(uint16_t local_port, uint32_t peer, uint16_t peer_port) {
        UdpSocket& s = sockets[opened++];
        // Every fixture open must succeed; a failure is reported here but the record is still
        // counted and closed.
        EXPECT_EQ(udp_sock_open(&s, local_port, peer, peer_port, nullptr), 1);
        return s;
    }
};

using UdpSend = UdpFixture;

TEST_F(UdpSend, BuildsHeadersAndChecksums) {
    UdpSocket& s = open(1100, PEER_IP, 53);
    // Drops any frames sent during open, so exactly the two datagrams below are counted.
    h.clear_sent();
    // Each datagram takes the next identification, so the two sends give ident_before + 1 and
    // ident_before + 2.
    uint16_t ident_before = ip_ident;
    EXPECT_EQ(udp_send_datagram(&s, pattern(33).data(), 33), 33);
    // Switching the mode between the sends makes the second datagram go out with a checksum field
    // of 0.
    s.mode = MODE_UDP_NO_CHECKSUM;
    EXPECT_EQ(udp_send_datagram(&s, pattern(4).data(), 4), 4);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    const ParsedFrame& f = sent[0];
    EXPECT_TRUE(same_mac(f.destination, PEER_MAC));
    EXPECT_EQ(f.ip_header_length, 20);
    // 20 bytes of IP header, 8 of UDP header and 33 of payload give 61.
    EXPECT_EQ(f.total_length, 28 + 33);
    EXPECT_EQ(f.ident, static_cast<uint16_t>(ident_before + 1));
    EXPECT_EQ(sent[1].ident, static_cast<uint16_t>(ident_before + 2));
    EXPECT_EQ(f.ttl, 254);
    EXPECT_EQ(f.protocol, 17);
    EXPECT_EQ(f.tos, 0);
    EXPECT_EQ(f.fragment, 0);
    EXPECT_TRUE(f.ip_checksum_ok);
    EXPECT_EQ(f.ip_source, STACK_IP);
    EXPECT_EQ(f.ip_destination, PEER_IP);
    EXPECT_EQ(f.source_port, 1100);
    EXPECT_EQ(f.destination_port, 53);
    EXPECT_EQ(f.udp_length, 8 + 33);
    EXPECT_NE(f.udp_checksum, 0);
    EXPECT_TRUE(f.transport_checksum_ok);
    EXPECT_EQ(f.data, pattern(33));
    EXPECT_EQ(sent[1].udp_checksum, 0);
    EXPECT_EQ(sent[1].data, pattern(4));
}

TEST_F(UdpSend, BroadcastSocketSendsToAllOnes) {
    // A peer of all ones needs no ARP; the frame goes to the broadcast hardware address.
    UdpSocket& s = open(68, 0xFFFFFFFFu, 67);
    h.clear_sent();
    udp_send_datagram(&s, pattern(3).data(), 3);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(same_mac(sent[0].destination, BROADCAST_MAC));
    EXPECT_EQ(sent[0].ip_destination, 0xFFFFFFFFu);
}

// One 1500-byte IP packet carries 1500 - 20 - 8 = 1472 bytes of payload in a 14 + 1500 = 1514-byte
// Ethernet frame. A longer request is cut, and the call returns the cut length.
TEST_F(UdpSend, CutsAPayloadToWhatOneFrameCarries) {
    UdpSocket& s = open(1100, PEER_IP, 53);
    h.clear_sent();
    Bytes big = pattern(1600);
    EXPECT_EQ(udp_send_datagram(&s, big.data(), 1472), 1472);
    EXPECT_EQ(udp_send_datagram(&s, big.data(), 1600), 1472);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const ParsedFrame& f : sent) {
        EXPECT_EQ(fake_driver_sent()[0].size(), 1514u);
        EXPECT_EQ(f.total_length, 1500);
        EXPECT_TRUE(f.transport_checksum_ok);
        EXPECT_EQ(f.data, Bytes(big.begin(), big.begin() + 1472));
    }
}

TEST_F(UdpSend, TransmitHookSeesEveryDatagram) {
    // The hook is a plain function pointer, so the lambda cannot capture and its results go
    // through statics.
    static int calls;
    static uint16_t bytes;
    calls = 0;
    UdpSocket& s = open(1100, PEER_IP, 53);
    // The global hook is saved and put back so later tests see it unchanged.
    TransportHook saved = transmit_hook;
    transmit_hook = [](SockCommon* socket, const uint8_t* ip, const uint8_t* udp, uint16_t site,
                       uint16_t datagram_bytes) {
        ++calls;
        bytes = datagram_bytes;
        EXPECT_NE(socket, nullptr);
        EXPECT_EQ(udp, ip + 20);
        EXPECT_EQ(site, 0);
    };
    udp_send_datagram(&s, pattern(10).data(), 10);
    transmit_hook = saved;
    EXPECT_EQ(calls, 1);
    // datagram_bytes counts the IP header too: 20 + 8 + 10 = 38.
    EXPECT_EQ(bytes, 38);
}

// The address .7 has no mapping and nothing answers ARP for it. Open returns 0, yet protocol is
// still set, the list stays empty and peer_ip is cleared.
TEST(UdpOpen, UnresolvablePeerFailsAndLeavesTheRecordUnlisted) {
    Harness h;
    UdpSocket s;
    EXPECT_EQ(udp_sock_open(&s, 1100, ip4(198, 51, 100, 7), 53, nullptr), 0);
    EXPECT_EQ(s.protocol, 17);
    EXPECT_EQ(udp_sockets, nullptr);
    EXPECT_EQ(s.peer_ip, 0u);
}

TEST_F(UdpFixture, OpenFillsTheRecordAndListsNewestFirst) {
    // Local port 0 makes open pick a port of 1024 or above.
    UdpSocket& a = open(0, PEER_IP, 53);
    // Peer 0 is treated like broadcast for the hardware address.
    UdpSocket& b = open(997, 0, 0);
    EXPECT_EQ(udp_sockets, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_GE(a.local_port, 1024);
    EXPECT_EQ(a.rx_data, a.rx_store);
    // Without an outside buffer, the record receives into its own 2048-byte store.
    EXPECT_EQ(a.rx_capacity, 2048);
    EXPECT_EQ(a.local_ip, STACK_IP);
    EXPECT_EQ(a.guard1, UDP_GUARD1);
    EXPECT_EQ(a.guard2, UDP_GUARD2);
    EXPECT_EQ(a.yield_hook, default_yield_hook);
    EXPECT_TRUE(same_mac(a.peer_hw, PEER_MAC));
    EXPECT_TRUE(same_mac(b.peer_hw, BROADCAST_MAC));
    // Re-opening a listed record leaves it listed once.
    EXPECT_EQ(udp_sock_open(&a, 1234, PEER_IP, 53, nullptr), 1);
    EXPECT_EQ(udp_sockets, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, nullptr);
}

// Closing keeps an error_text that is already set and otherwise sets "UDP Close called"; protocol
// stays 17 after close. Closing a record that is not listed still sets the text and leaves the
// list alone.
TEST_F(UdpFixture, CloseUnlinksAndGivesAReason) {
    UdpSocket& a = open(1000, PEER_IP, 53);
    UdpSocket& b = open(1001, PEER_IP, 53);
    UdpSocket& c = open(1002, PEER_IP, 53);
    b.error_text = "earlier";
    udp_sock_close(&b);
    EXPECT_EQ(udp_sockets, &c);
    EXPECT_EQ(c.next, &a);
    EXPECT_STREQ(b.error_text, "earlier");
    udp_sock_close(&c);
    EXPECT_EQ(udp_sockets, &a);
    EXPECT_STREQ(c.error_text, "UDP Close called");
    EXPECT_EQ(c.protocol, 17);

    UdpSocket unlisted{};
    unlisted.protocol = 17;
    udp_sock_close(&unlisted);
    EXPECT_STREQ(unlisted.error_text, "UDP Close called");
    EXPECT_EQ(udp_sockets, &a);
}

TEST(PickLocalPort, StartsFromTheClockAndSkipsPortsInUse) {
    struct Case {
        uint32_t tick;
        std::vector<uint16_t> in_use;
        uint16_t expected;
    };
    // The port is tick + 1 plus the high word of the tick, kept to 16 bits, with 1024 added when
    // it falls below 1024. Examples: 1000 gives 1001, then 2025; 65535 wraps to 0, then 1024;
    // 0x10000 + 500 gives 502, then 1526. A port in use is skipped by counting up: 2000 and 2001
    // taken give 2002.
    const Case cases[] = {
        {1999, {}, 2000},
        {1999, {2000, 2001}, 2002},
        {65535, {}, 1024},            // wraps to 0, then lifted past 1023
        {1000, {}, 2025},             // 1001 is below 1024
        {0x10000 + 500, {}, 1526},    // 500 + 1 (the high word) + 1, lifted past 1023
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        Harness h;
        learn_mapping(PEER_IP, PEER_MAC);
        // Sized once so no record moves while the list points at it.
        std::vector<UdpSocket> sockets(c.in_use.size());
        for (size_t i = 0; i < c.in_use.size(); ++i)
            ASSERT_EQ(udp_sock_open(&sockets[i], c.in_use[i], PEER_IP, 9, nullptr), 1);
        host_clock_set(c.tick);
        EXPECT_EQ(pick_local_port(), c.expected);
        // Closed before the vector frees them, so the list never holds freed records.
        for (auto& s : sockets) udp_sock_close(&s);
    }
}

TEST_F(UdpFixture, PickLocalPortAvoidsTcpPorts) {
    TcpSocket tcp{};
    tcp.local_port = 3001;
    // A TCP record on the stack is listed by hand and removed before it goes out of scope; its
    // port 3001 is skipped just like a UDP one.
    tcp_sockets = &tcp;
    host_clock_set(3000);
    EXPECT_EQ(pick_local_port(), 3002);
    tcp_sockets = nullptr;
}

using UdpReceive = UdpFixture;

// Which socket takes a datagram: exact match first, then an unbound socket
// on the port (which is bound to the sender from then on), then a socket
// opened towards the broadcast address.
TEST_F(UdpReceive, ThreePassesAndBindingToTheFirstSender) {
    UdpSocket& broadcast = open(68, 0xFFFFFFFFu, 67);
    UdpSocket& unbound = open(997, 0, 0);
    UdpSocket& exact = open(1100, PEER_IP, 53);
    set_debug_messages(1);

    struct Step {
        uint32_t source;
        uint16_t source_port, destination_port;
        SockCommon* expected;
    };
    const Step steps[] = {
        {PEER_IP, 53, 1100, &exact},
        {PEER_IP, 54, 1100, nullptr},     // wrong peer port
        {OTHER_IP, 53, 1100, nullptr},    // wrong peer address
        {OTHER_IP, 5000, 997, &unbound},  // binds the socket to 198.51.100.3:5000
        {PEER_IP, 5000, 997, nullptr},    // another sender: dropped
        {OTHER_IP, 5001, 997, nullptr},
        {OTHER_IP, 5000, 997, &unbound},  // the bound sender, now by exact match
        {PEER_IP, 67, 68, &broadcast},
        {OTHER_IP, 999, 68, &broadcast},
    };
    uint8_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.source << ":" << step.source_port << " -> "
                                        << step.destination_port);
        for (SockCommon* s : {static_cast<SockCommon*>(&broadcast),
                              static_cast<SockCommon*>(&unbound), static_cast<SockCommon*>(&exact)})
            s->rx_len = 0;
        h.clear_console();
        // A new seed each step means a stale copy of an earlier payload cannot pass.
        Bytes payload = pattern(12, seed++);
        h.inject(udp_frame(step.source, step.source_port, step.destination_port, payload));
        net_poll(nullptr);
        for (SockCommon* s : {static_cast<SockCommon*>(&broadcast),
                              static_cast<SockCommon*>(&unbound), static_cast<SockCommon*>(&exact)})
            EXPECT_EQ(received(*s), s == step.expected ? payload : Bytes());
        EXPECT_EQ(h.console(), step.expected ? "" : "discarding...");
        if (step.expected == &unbound) {
            EXPECT_EQ(unbound.peer_ip, OTHER_IP);
            EXPECT_EQ(unbound.peer_port, 5000);
            EXPECT_TRUE(same_mac(unbound.peer_hw, OTHER_MAC));
        }
    }
}

TEST_F(UdpReceive, BindingAnUnknownSenderAsksArpWhileTheDatagramWaits) {
    // Resolving the sender polls the network from inside udp_input; the
    // datagram being handled must not be handed out again meanwhile.
    const uint32_t stranger = ip4(198, 51, 100, 9);
    const Mac stranger_mac = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x09}};
    // Answers ARP for the stranger only; requests counts the questions asked.
    ArpResponder responder{{{stranger, stranger_mac}}};
    responder.install();
    UdpSocket& s = open(997, 0, 0);
    h.inject(eth_frame(STACK_MAC, stranger_mac, 0x0800,
                       udp_datagram(stranger, STACK_IP, 4000, 997, pattern(8))));
    net_poll(nullptr);
    EXPECT_EQ(responder.requests, 1);
    EXPECT_EQ(received(s), pattern(8));
    EXPECT_EQ(s.peer_ip, stranger);
    EXPECT_EQ(s.peer_port, 4000);
    EXPECT_TRUE(same_mac(s.peer_hw, stranger_mac));
}

TEST_F(UdpReceive, UnboundSocketTakesTheAddressItWasSentTo) {
    // With multihomes set, the destination .4 is accepted, and the unbound socket takes it as its
    // local_ip.
    multihomes = 2;
    UdpSocket& s = open(997, 0, 0);
    h.inject(udp_frame(PEER_IP, 53, 997, pattern(5), ip4(198, 51, 100, 4)));
    net_poll(nullptr);
    EXPECT_EQ(s.rx_len, 5);
    EXPECT_EQ(s.local_ip, ip4(198, 51, 100, 4));
    EXPECT_EQ(s.peer_ip, PEER_IP);
}

TEST_F(UdpReceive, ReceiveHookGetsThePassOneSocketAndTheDatagramSize) {
    // Static, since the hook lambda cannot capture.
    static std::vector<std::pair<SockCommon*, uint16_t>> calls;
    calls.clear();
    UdpSocket& exact = open(1100, PEER_IP, 53);
    open(997, 0, 0);
    TransportHook saved = receive_hook;
    receive_hook = [](SockCommon* socket, const uint8_t* ip, const uint8_t* udp, uint16_t site,
                      uint16_t datagram_bytes) {
        EXPECT_EQ(udp, ip + 20);
        EXPECT_EQ(site, 0);
        calls.push_back({socket, datagram_bytes});
    };
    h.inject(udp_frame(PEER_IP, 53, 1100, pattern(4)));   // padded to 60 bytes
    h.inject(udp_frame(PEER_IP, 53, 997, pattern(100)));
    h.inject(udp_frame(PEER_IP, 53, 4444, pattern(1)));
    net_poll(nullptr);
    receive_hook = saved;
    std::vector<std::pair<SockCommon*, uint16_t>> expected = {
        {&exact, 32}, {nullptr, 128}, {nullptr, 29}};
    // Both sides are sorted by size, since the order of the calls is not checked.
    std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(calls, expected);
}

TEST_F(UdpReceive, KeepsOnlyTheNewestDatagram) {
    UdpSocket& s = open(1100, PEER_IP, 53);
    // Two datagrams from a sender counting its identification up, both
    // waiting before the program reads.
    h.inject(udp_frame(PEER_IP, 53, 1100, pattern(300, 1), STACK_IP, UdpOptions{}, 1));
    h.inject(udp_frame(PEER_IP, 53, 1100, pattern(7, 4), STACK_IP, UdpOptions{}, 2));
    net_poll(nullptr);
    EXPECT_EQ(received(s), pattern(7, 4));
    // An empty datagram changes nothing.
    h.inject(udp_frame(PEER_IP, 53, 1100, Bytes()));
    net_poll(nullptr);
    EXPECT_EQ(received(s), pattern(7, 4));
}

TEST_F(UdpReceive, CutsToTheReceiveCapacity) {
    UdpSocket& s = open(1100, PEER_IP, 53);
    uint8_t small[40];
    std::memset(small, 0xEE, sizeof small);
    // Points the socket at an outside buffer. Bytes past rx_capacity must stay 0xEE, which shows
    // the copy stops at 30.
    s.rx_data = small;
    s.rx_capacity = 30;
    h.inject(udp_frame(PEER_IP, 53, 1100, pattern(100)));
    net_poll(nullptr);
    EXPECT_EQ(s.rx_len, 30);
    Bytes sent = pattern(100);
    EXPECT_EQ(Bytes(small, small + 30), Bytes(sent.begin(), sent.begin() + 30));
    for (int i = 30; i < 40; ++i) EXPECT_EQ(small[i], 0xEE);
}

TEST_F(UdpReceive, ChecksumZeroIsTakenUncheckedAndABadOneDropped) {
    struct Case {
        const char* name;
        UdpOptions options;
        bool delivered;
    };
    UdpOptions none;
    none.checksum = false;
    UdpOptions bad;
    bad.bad_checksum = true;
    UdpSocket& s = open(1100, PEER_IP, 53);
    // A checksum of 0 means no checksum and is taken unchecked; a wrong non-zero one is dropped
    // without a word to the socket.
    for (const Case& c : {Case{"good", UdpOptions{}, true}, Case{"zero", none, true},
                          Case{"bad", bad, false}}) {
        SCOPED_TRACE(c.name);
        s.rx_len = 0;
        h.inject(udp_frame(PEER_IP, 53, 1100, pattern(9), STACK_IP, c.options));
        net_poll(nullptr);
        EXPECT_EQ(s.rx_len, c.delivered ? 9 : 0);
    }
}

TEST_F(UdpReceive, LargestDatagramsAndOddLengths) {
    // A slot holds 1500 bytes of frame: 1458 bytes of UDP payload on Ethernet.
    struct Case {
        size_t length;
        int16_t kept;
    };
    UdpSocket& s = open(1100, PEER_IP, 53);
    // 1500 - 14 - 20 - 8 = 1458 is the largest payload kept. One byte more drops the whole
    // datagram rather than cutting it.
    for (Case c : {Case{1, 1}, Case{1457, 1457}, Case{1458, 1458}, Case{1459, 0}}) {
        SCOPED_TRACE(c.length);
        s.rx_len = 0;
        h.inject(udp_frame(PEER_IP, 53, 1100, pattern(c.length)));
        net_poll(nullptr);
        EXPECT_EQ(s.rx_len, c.kept);
    }
}

struct MultihomeCase {
    uint32_t my_ip;
    int multihomes;
    unsigned destination_last;
    bool accepted;
};

void PrintTo(const MultihomeCase& c, std::ostream* os) {
    *os << "my_ip " << c.my_ip << " multihomes " << c.multihomes << " to ." << c.destination_last;
}

class UdpMultihomes : public testing::TestWithParam<MultihomeCase> {};

TEST_P(UdpMultihomes, AcceptsOwnAddressesOnly) {
    const MultihomeCase& c = GetParam();
    // The configured address is overwritten by my_ip below; the netmask makes .255 the subnet
    // broadcast.
    Harness h("MY_IP = 198.51.100.5\nNETMASK = 255.255.255.0\n");
    learn_mapping(PEER_IP, PEER_MAC);
    my_ip = c.my_ip;
    multihomes = static_cast<int16_t>(c.multihomes);
    UdpSocket s;
    ASSERT_EQ(udp_sock_open(&s, 997, 0, 0, nullptr), 1);
    h.inject(udp_frame(PEER_IP, 53, 997, pattern(6), ip4(198, 51, 100, c.destination_last)));
    net_poll(nullptr);
    EXPECT_EQ(s.rx_len, c.accepted ? 6 : 0);
    udp_sock_close(&s);
}

// With my_ip .5 and multihomes 2, the addresses .5 to .7 are accepted, and .4 and .8 are not. The
// subnet broadcast .255 is refused, while my_ip 0 accepts every destination.
INSTANTIATE_TEST_SUITE_P(
    Destinations, UdpMultihomes,
    testing::Values(MultihomeCase{ip4(198, 51, 100, 5), 2, 5, true},
                    MultihomeCase{ip4(198, 51, 100, 5), 2, 6, true},
                    MultihomeCase{ip4(198, 51, 100, 5), 2, 7, true},
                    MultihomeCase{ip4(198, 51, 100, 5), 2, 8, false},
                    MultihomeCase{ip4(198, 51, 100, 5), 2, 4, false},
                    MultihomeCase{ip4(198, 51, 100, 5), 0, 255, false},
                    // a negative count means no further address
                    MultihomeCase{ip4(198, 51, 100, 5), -1, 5, true},
                    MultihomeCase{ip4(198, 51, 100, 5), -1, 6, false},
                    MultihomeCase{ip4(198, 51, 100, 5), -1, 255, false},
                    MultihomeCase{0, 0, 8, true},
                    MultihomeCase{0, 0, 255, true}),
    [](const testing::TestParamInfo<MultihomeCase>& info) {
        // Test names may hold only letters, digits and underscores, so a negative count is written
        // as "_minus" and its size.
        int m = info.param.multihomes;
        return std::string(info.param.my_ip ? "ip5" : "ip0") + "_multihomes" +
               (m < 0 ? "_minus" + std::to_string(-m) : std::to_string(m)) + "_to" +
               std::to_string(info.param.destination_last);
    });

// Bad datagrams handed straight to udp_input in blocks of exactly the
// received size: nothing may be read or delivered beyond them.
TEST_F(UdpReceive, BadLengthsAreDroppedWithoutReadingBeyondTheFrame) {
    struct Case {
        const char* name;
        Bytes datagram;
        uint16_t received;
    };
    // Only the UDP length field is set; the 20-byte payload makes a 48-byte datagram, so 29 is one
    // past the 28 bytes the IP payload holds.
    auto with_udp_length = [](int length) {
        UdpOptions options;
        options.length = length;
        return udp_datagram(PEER_IP, STACK_IP, 53, 1100, pattern(20), options);
    };
    // Rewrites the IP total length at offset 2. It then zeroes the header checksum at offset 10
    // before computing it over the 20 header bytes, so only the length is wrong.
    auto with_total = [](Bytes d, uint16_t total) {
        put16(d, 2, total);
        put16(d, 10, 0);
        put16(d, 10, internet_checksum(d.data(), 20));
        return d;
    };
    Bytes good = udp_datagram(PEER_IP, STACK_IP, 53, 1100, pattern(20));
    const Case cases[] = {
        {"udp length above the ip payload", with_udp_length(29), 48},
        {"udp length far above", with_udp_length(0xFFFF), 48},
        {"udp length below 8", with_udp_length(7), 48},
        {"udp length 0", with_udp_length(0), 48},
        {"total length beyond the frame", with_total(good, 400), 48},
        {"total length below the header", with_total(good, 19), 48},
        {"udp header cut to 4 bytes", with_total(good, 24), 24},
        {"udp header cut to 7 bytes", with_total(good, 27), 27},
        {"ip header only", with_total(good, 20), 20},
        {"frame cut inside the header", good, 15},
        {"header length 4 words", [&] { Bytes d = good; d[0] = 0x44; return d; }(), 48},
        {"header length beyond", [&] { Bytes d = good; d[0] = 0x4F; return d; }(), 48},
    };
    UdpSocket& s = open(1100, PEER_IP, 53);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.rx_len = 0;
        Bytes bytes(c.datagram.begin(), c.datagram.begin() + c.received);
        // The block holds exactly the bytes received, so no read past them can hit the rest of the
        // datagram.
        auto block = exact_copy(bytes);
        udp_input(block.get(), c.received);
        EXPECT_EQ(s.rx_len, 0);
    }
    // Padding behind the total length is not part of the datagram.
    Bytes padded = good;
    // Ten extra bytes of 0x77 lie behind a total length of 48, and only the 20 payload bytes are
    // delivered.
    padded.resize(good.size() + 10, 0x77);
    auto block = exact_copy(padded);
    udp_input(block.get(), static_cast<uint16_t>(padded.size()));
    EXPECT_EQ(received(s), pattern(20));
}

TEST_F(UdpFixture, CopyOutReadsInPieces) {
    UdpSocket& s = open(1100, PEER_IP, 53);
    uint8_t out[3000];
    // An empty socket gives 0.
    EXPECT_EQ(udp_copy_out(&s, out, 10), 0);
    const Bytes sent = pattern(100);
    h.inject(udp_frame(PEER_IP, 53, 1100, sent));
    net_poll(nullptr);
    EXPECT_EQ(udp_copy_out(&s, out, 30), 30);
    EXPECT_EQ(Bytes(out, out + 30), Bytes(sent.begin(), sent.begin() + 30));
    EXPECT_EQ(received(s), Bytes(sent.begin() + 30, sent.end()));
    EXPECT_EQ(udp_copy_out(&s, out, 0), 0);
    // A negative length takes everything left: 70 bytes.
    EXPECT_EQ(udp_copy_out(&s, out, -1), 70);
    EXPECT_EQ(Bytes(out, out + 70), Bytes(sent.begin() + 30, sent.end()));
    EXPECT_EQ(s.rx_len, 0);
    // A negative rx_len is passed back as the result.
    s.rx_len = -1;
    EXPECT_EQ(udp_copy_out(&s, out, 10), -1);
}

TEST_F(UdpFixture, DataHandlerTakesTheDatagramInstead) {
    static int16_t handled;
    static uint16_t pseudo_length;
    handled = 0;
    // Taken by hand, since open() passes no handler; the opened count still lets the fixture close
    // it.
    UdpSocket& s = sockets[opened++];
    ASSERT_EQ(udp_sock_open(&s, 1100, PEER_IP, 53,
                            [](SockCommon*, uint8_t* data, int16_t length, const PseudoHeader* pseudo,
                               const uint8_t* udp) {
                                handled = length;
                                // The pseudo-header length is in network order: 8 + 11 = 19.
                                pseudo_length = byte_swap16(pseudo->length);
                                EXPECT_EQ(data, udp + 8);
                                EXPECT_EQ(pseudo->protocol, 17);
                                return 0;
                            }),
              1);
    h.inject(udp_frame(PEER_IP, 53, 1100, pattern(11)));
    net_poll(nullptr);
    EXPECT_EQ(handled, 11);
    EXPECT_EQ(pseudo_length, 19);
    // The handler took the datagram, so nothing lands in the socket's buffer.
    EXPECT_EQ(s.rx_len, 0);
}

TEST_F(UdpFixture, UnreachableFindsTheBoundSocketFirst) {
    struct Case {
        const char* name;
        uint16_t local_port, peer_port;
        uint32_t peer;
        int dead;  // index of the socket made dead, -1 for none
    };
    // A match on local port, peer address and peer port comes first; otherwise the unbound socket
    // on that port is used. The socket found gets protocol 0 and rx_len 0.
    const Case cases[] = {
        {"bound", 1100, 53, PEER_IP, 0},
        {"other peer address: the unbound one on the port", 1100, 53, OTHER_IP, 1},
        {"unbound", 1100, 99, PEER_IP, 1},
        {"no socket on the port", 1200, 53, PEER_IP, -1},
    };
    UdpSocket& unbound = open(1100, 0, 0);
    UdpSocket& bound = open(1100, PEER_IP, 53);
    UdpSocket* listed[] = {&bound, &unbound};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are restored before each case, so a hit from an earlier case cannot carry
        // over.
        for (UdpSocket* s : listed) {
            s->protocol = 17;
            s->rx_len = 3;
        }
        Bytes ours = udp_datagram(STACK_IP, c.peer, c.local_port, c.peer_port, pattern(10));
        auto block = exact_copy(ours);
        // The quoted datagram is our own, from STACK_IP; 28 covers its IP and UDP headers.
        udp_icmp_unreachable(block.get(), 28);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(listed[i]->protocol, i == c.dead ? 0 : 17) << i;
            EXPECT_EQ(listed[i]->rx_len, i == c.dead ? 0 : 3) << i;
        }
    }
    // Too little of the quoted datagram to find its ports.
    Bytes ours = udp_datagram(STACK_IP, PEER_IP, 1100, 53, pattern(10));
    // Finding the ports needs 20 + 4 bytes, so each of these shorter lengths leaves every socket
    // unchanged.
    for (uint16_t length : {0, 19, 20, 23}) {
        auto block = exact_copy(Bytes(ours.begin(), ours.begin() + length));
        udp_icmp_unreachable(block.get(), length);
        EXPECT_EQ(bound.protocol, 17);
    }
}

}  // namespace
