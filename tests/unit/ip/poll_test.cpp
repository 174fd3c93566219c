// The poll step: draining every received frame in one call, the IP header
// checksum, dispatch, and retiring a finished TCP socket.
#include <gtest/gtest.h>

#include "../link/link_test_util.h"

namespace {

Bytes arp_request_for_us(unsigned from_last) {
    return arp_frame(1, PEER_MAC, ip4(198, 51, 100, from_last), STACK_IP);
}

TEST(NetPoll, DrainsEveryFrameInOneCall) {
    for (int frames : {5, 8}) {
        SCOPED_TRACE(frames);
        Harness h;
        h.clear_sent();
        for (int i = 0; i < frames; ++i) h.inject(arp_request_for_us(10 + i));
        EXPECT_EQ(net_poll(nullptr), 0);
        EXPECT_EQ(fake_driver_pending(), 0u);
        EXPECT_EQ(h.sent().size(), static_cast<size_t>(frames));
        for (const RxSlot& slot : rx_pool) EXPECT_EQ(slot.flag, 0);
        net_shutdown();
    }
}

TEST(NetPoll, BadHeaderChecksumIsDroppedWithAMessageOnlyWhenDebugging) {
    for (int debug : {0, 1}) {
        SCOPED_TRACE(debug);
        Harness h;
        set_debug_messages(static_cast<int16_t>(debug));
        h.clear_console();
        h.clear_sent();
        Bytes request = icmp_message(8, 0, 0x00010001, Bytes(8, 0x42));
        IpOptions bad;
        bad.bad_checksum = true;
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                           ip_datagram(PEER_IP, STACK_IP, 1, request, bad)));
        net_poll(nullptr);
        EXPECT_TRUE(h.sent().empty());
        EXPECT_EQ(h.console(), debug ? "IP Received BAD Checksum \n\r" : "");
        // The same datagram with a good checksum is answered.
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, ip_datagram(PEER_IP, STACK_IP, 1, request)));
        net_poll(nullptr);
        EXPECT_EQ(h.sent().size(), 1u);
        net_shutdown();
    }
}

// Without reassembly a fragment is never a datagram: an echo request sent
// as a first fragment, a middle one or a last one draws no reply, while the
// same request with the don't-fragment flag is answered.
TEST(NetPoll, FragmentsAreDroppedWhole) {
    struct Case {
        uint16_t fragment;
        bool answered;
    };
    for (Case c : {Case{0x2000, false}, Case{0x2001, false}, Case{0x0003, false},
                   Case{0x4000, true}, Case{0x0000, true}}) {
        SCOPED_TRACE(c.fragment);
        Harness h;
        h.clear_sent();
        IpOptions options;
        options.fragment = c.fragment;
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                           ip_datagram(PEER_IP, STACK_IP, 1, icmp_message(8, 0, 0x00010001, Bytes(8, 0x42)),
                                       options)));
        net_poll(nullptr);
        EXPECT_EQ(h.sent().size(), c.answered ? 1u : 0u);
        net_shutdown();
    }
}

TEST(NetPoll, DropsOtherProtocolsTypesAndShortHeaders) {
    Harness h;
    set_debug_messages(1);
    h.clear_console();
    h.clear_sent();
    Bytes echo = icmp_message(8, 0, 0, Bytes(8, 1));
    Bytes other_protocol = ip_datagram(PEER_IP, STACK_IP, 2, echo);
    // Header length fields under 5 words, and one beyond the frame.
    Bytes short_header = ip_datagram(PEER_IP, STACK_IP, 1, echo);
    short_header[0] = 0x44;
    put16(short_header, 10, 0);
    put16(short_header, 10, internet_checksum(short_header.data(), 16));
    Bytes zero_header = ip_datagram(PEER_IP, STACK_IP, 17, Bytes(8, 0));
    zero_header[0] = 0x40;
    Bytes long_header = ip_datagram(PEER_IP, STACK_IP, 1, Bytes(2, 0));
    long_header[0] = 0x4F;  // 60 bytes of header in a 22-byte datagram
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, other_protocol));
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, short_header));
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, zero_header));
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, long_header));
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x86DD, echo));
    net_poll(nullptr);
    EXPECT_EQ(fake_driver_pending(), 0u);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.console(), "");
    for (const RxSlot& slot : rx_pool) EXPECT_EQ(slot.flag, 0);
}

TEST(NetPoll, IdlePassMovesTheVirtualClockAndABusyOneDoesNot) {
    Harness h;
    uint32_t start = host_tick_count();
    net_poll(nullptr);
    EXPECT_EQ(host_tick_count(), start + 1);
    h.inject(arp_request_for_us(9));
    net_poll(nullptr);
    EXPECT_EQ(host_tick_count(), start + 1);
}

TEST(NetPoll, ReportsTheSocketsProtocol) {
    Harness h;
    learn_mapping(PEER_IP, PEER_MAC);
    UdpSocket udp;
    ASSERT_EQ(udp_sock_open(&udp, 2000, PEER_IP, 7, nullptr), 1);
    EXPECT_EQ(net_poll(&udp), 17);
    EXPECT_EQ(net_poll(nullptr), 0);

    // A TCP socket that reached CLOSED is retired once its data is read.
    TcpSocket tcp{};
    tcp.protocol = 6;
    tcp.state = TCP_CLOSED;
    tcp.rx_len = 100;
    tcp.next = tcp_sockets;
    tcp_sockets = &tcp;
    EXPECT_EQ(net_poll(&tcp), 6);
    EXPECT_EQ(tcp_sockets, &tcp);
    tcp.rx_len = 0;
    EXPECT_EQ(net_poll(&tcp), 0);
    EXPECT_EQ(tcp_sockets, nullptr);
    EXPECT_EQ(net_poll(&tcp), 0);
    udp_sock_close(&udp);
}

// A handler that polls again, as UDP input does when its answer needs an
// address resolution: the inner pass takes the frames behind the one being
// handled, each exactly once, and the nesting is counted.
struct NestedPass {
    int calls = 0;
    int16_t depth_inside = 0;
    int16_t inner_depth = 0;
};
NestedPass nested;

int poll_again(SockCommon* socket, uint8_t*, int16_t length, const PseudoHeader*, const uint8_t*) {
    ++nested.calls;
    nested.depth_inside = net_poll_nesting.depth;
    net_poll(nullptr);
    nested.inner_depth = net_poll_nesting.depth;
    socket->rx_len = 0;
    return length;
}

TEST(NetPoll, AHandlerMayPollAgainAndTheNestingIsCounted) {
    Harness h;
    nested = NestedPass{};
    learn_mapping(PEER_IP, PEER_MAC);
    UdpSocket udp;
    ASSERT_EQ(udp_sock_open(&udp, 2000, PEER_IP, 7, poll_again), 1);
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                       udp_datagram(PEER_IP, STACK_IP, 7, 2000, Bytes{'h', 'i'})));
    h.inject(arp_request_for_us(10));
    h.clear_sent();
    uint32_t before = net_poll_nesting.reentries;

    net_poll(nullptr);

    EXPECT_EQ(nested.calls, 1);
    EXPECT_EQ(nested.depth_inside, 1);
    EXPECT_EQ(nested.inner_depth, 1);
    EXPECT_EQ(net_poll_nesting.reentries, before + 1);
    EXPECT_EQ(net_poll_nesting.depth, 0);
    // The ARP request behind the datagram was answered once, by the inner pass.
    EXPECT_EQ(h.sent().size(), 1u);
    udp_sock_close(&udp);
}

}  // namespace
