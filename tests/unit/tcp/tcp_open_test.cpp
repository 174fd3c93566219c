// Opening connections: both handshakes, simultaneous open, a wrong
// acknowledgement in SYNSENT, and the SYN back-off that ends in the
// connection timer's abort.
#include "tcp_fixture.h"

#include <set>

namespace {

uint16_t mss_option(const ParsedFrame& f) {
    if (f.tcp_options.size() < 4 || f.tcp_options[0] != 2 || f.tcp_options[1] != 4) return 0;
    return get16(&f.tcp_options[2]);
}

}  // namespace

TEST_F(TcpTest, ActiveOpenSendsOneSynWithMssOption) {
    ASSERT_EQ(tcp_sock_connect(&sock, 0, PEER_IP, PEER_PORT, nullptr), 1);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    const ParsedFrame& syn = sent[0];
    EXPECT_EQ(syn.flags, TCP_FLAG_SYN);
    EXPECT_EQ(syn.total_length, 44);
    EXPECT_EQ(syn.seq, sock.snd_una);
    EXPECT_EQ(mss_option(syn), 1400);
    EXPECT_EQ(syn.window, 2048);
    EXPECT_TRUE(syn.ip_checksum_ok);
    EXPECT_TRUE(syn.transport_checksum_ok);
    EXPECT_EQ(syn.ttl, 254);
    EXPECT_EQ(syn.ip_source, STACK_IP);
    EXPECT_EQ(syn.ip_destination, PEER_IP);
    EXPECT_EQ(syn.destination_port, PEER_PORT);
    EXPECT_GE(syn.source_port, 1024);
    EXPECT_EQ(syn.source_port, sock.local_port);
    EXPECT_EQ(0, memcmp(syn.destination.b, PEER_MAC.b, 6));
    EXPECT_EQ(tcp_sockets, &sock);
    EXPECT_EQ(sock.state, TCP_SYNSENT);
    EXPECT_EQ(sock.send_flags, TCP_FLAG_SYN);
    EXPECT_EQ(sock.unhappy, 1);
    EXPECT_EQ(sock.cwnd, 1);
    EXPECT_EQ(sock.vj_sa, 4);
}

TEST_F(TcpTest, ConnectFailsWithoutLinkAddress) {
    fake_driver_set_peer(nullptr);  // nobody answers ARP
    EXPECT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 0);
    EXPECT_TRUE(tcp_sent().empty());
    EXPECT_EQ(tcp_sockets, nullptr);
    EXPECT_EQ(sock.protocol, 6);
}

// The SYN+ACK's MSS option lowers conn_mss, never raises it, and never
// below 64; without the option the peer is taken to accept 536.
TEST_F(TcpTest, SynAckCompletesActiveOpen) {
    struct Case {
        Bytes options;
        uint16_t expected_mss;
    };
    const Case cases[] = {
        {{2, 4, 0x02, 0x18}, 536},
        {{2, 4, 0x05, 0xB4}, 1400},
        {{1, 1, 2, 4, 0x01, 0x00}, 256},  // after two NOPs
        {{}, 536},
        {{2, 4, 0, 0}, 64},
        {{2, 4, 0, 1}, 64},
        {{2, 4, 0, 63}, 64},
        {{2, 4, 0, 64}, 64},
        {{2, 4, 0xFF, 0xFF}, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected_mss);
        peer_seq = PEER_ISN;
        ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
        uint32_t isn = sock.snd_una;
        clear();
        TcpOptions o;
        o.window = 5000;
        o.options = c.options;
        peer_send(TCP_FLAG_SYN | TCP_FLAG_ACK, isn + 1, {}, o);
        EXPECT_EQ(sock.state, TCP_ESTAB);
        EXPECT_EQ(sock.snd_una, isn + 1);
        EXPECT_EQ(sock.rcv_nxt, PEER_ISN + 1);
        EXPECT_EQ(sock.peer_window, 5000);
        EXPECT_EQ(sock.conn_mss, c.expected_mss);
        auto sent = tcp_sent();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCP_FLAG_ACK);
        EXPECT_EQ(sent[0].seq, isn + 1);
        EXPECT_EQ(sent[0].ack, PEER_ISN + 1);
        EXPECT_EQ(sent[0].total_length, 40);
        tcp_sock_abort(&sock);
    }
}

TEST_F(TcpTest, PassiveOpen) {
    ASSERT_EQ(tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(sock.state, TCP_LISTEN);
    EXPECT_EQ(sock.vj_sa, 36);
    EXPECT_EQ(sock.send_flags, 0);
    EXPECT_EQ(sock.unhappy, 0);
    EXPECT_EQ(sock.state_deadline, 0u);
    EXPECT_TRUE(tcp_sent().empty());

    IpOptions tos;
    tos.tos = 0x10;
    deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, TcpOptions{}, 2300, tos);
    EXPECT_EQ(sock.state, TCP_SYNREC);
    EXPECT_EQ(sock.local_ip, STACK_IP);
    EXPECT_EQ(sock.peer_ip, PEER_IP);
    EXPECT_EQ(sock.peer_port, PEER_PORT);
    EXPECT_EQ(sock.tos, 0x10);
    EXPECT_NE(sock.state_deadline, 0u);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_SYN | TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].seq, sock.snd_una);
    EXPECT_EQ(sent[0].ack, PEER_ISN + 1);
    EXPECT_EQ(sent[0].tos, 0x10);
    EXPECT_EQ(mss_option(sent[0]), 1400);
    EXPECT_EQ(0, memcmp(sent[0].destination.b, PEER_MAC.b, 6));

    TcpOptions o;
    o.window = 3000;
    deliver(TCP_FLAG_ACK, PEER_ISN + 1, sock.snd_una + 1, {}, o, 2300);
    EXPECT_EQ(sock.state, TCP_ESTAB);
    EXPECT_EQ(sock.peer_window, 3000);
    EXPECT_EQ(sock.state_deadline, 0u);
    EXPECT_EQ(sock.unhappy, 0);
}

// A passive open takes the SYN's MSS option as an active open does, and
// 536 when the SYN has none; our SYN+ACK still offers our own setting.
TEST_F(TcpTest, PassiveOpenTakesThePeersMss) {
    struct Case {
        Bytes options;
        uint16_t expected_mss;
    };
    const Case cases[] = {
        {{}, 536},          {{2, 4, 0x02, 0x18}, 536}, {{2, 4, 0x05, 0xB4}, 1400},
        {{2, 4, 0, 0}, 64}, {{2, 4, 0, 1}, 64},        {{2, 4, 0, 63}, 64},
        {{2, 4, 0, 64}, 64}, {{2, 4, 0xFF, 0xFF}, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected_mss);
        ASSERT_EQ(tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0), 1);
        clear();
        TcpOptions o;
        o.options = c.options;
        deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, o, 2300);
        ASSERT_EQ(sock.state, TCP_SYNREC);
        EXPECT_EQ(sock.conn_mss, c.expected_mss);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(mss_option(sent[0]), 1400);
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

// The peer's smallest MSS still lets data out: every byte leaves in
// segments of 64, and the connection does not wedge.
TEST_F(TcpTest, TinyPeerMssStillCarriesData) {
    for (Bytes option : {Bytes{2, 4, 0, 0}, Bytes{2, 4, 0, 1}}) {
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish(8192, option));
        ASSERT_EQ(sock.conn_mss, 64);
        uint32_t first = sock.snd_una;
        Bytes data = filled(200);
        ASSERT_EQ(tcp_queue_data(&sock, data.data(), 200), 200);
        Bytes arrived;
        for (int i = 0; i < 200 && arrived.size() < data.size(); ++i) {
            for (const auto& f : tcp_sent()) {
                EXPECT_LE(f.data.size(), 64u);
                if (!f.data.empty() && f.seq == first + arrived.size())
                    arrived.insert(arrived.end(), f.data.begin(), f.data.end());
            }
            clear();
            deliver(TCP_FLAG_ACK, peer_seq, first + static_cast<uint32_t>(arrived.size()));
            h.run_ticks(1);
        }
        EXPECT_EQ(arrived, data);
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

// The setting too is held to 64..1446, whatever a program puts into it:
// both what new connections start with and what their SYN offers.
TEST_F(TcpTest, MssSettingIsHeldToWhatAReceiveSlotTakes) {
    struct Case {
        int16_t setting;
        uint16_t expected;
    };
    for (Case c : {Case{0, 64}, Case{-1, 64}, Case{63, 64}, Case{536, 536}, Case{1446, 1446},
                   Case{1460, 1446}, Case{32767, 1446}}) {
        SCOPED_TRACE(c.setting);
        mss = c.setting;
        clear();
        ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
        EXPECT_EQ(sock.conn_mss, c.expected);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(mss_option(sent[0]), c.expected);
        tcp_sock_abort(&sock);
    }
    mss = 1400;
}

// Initial sequence numbers as RFC 6528 describes: at one and the same
// moment, connections to different ports get numbers that only the keyed
// hash tells apart (no fixed low half, no constant step), and the numbers
// of one and the same connection move on with the clock.
TEST_F(TcpTest, InitialSequenceNumbersAreKeyedPerConnection) {
    std::vector<uint32_t> isns;
    for (uint16_t port = 4000; port < 4016; ++port) {
        ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, port, nullptr), 1);
        EXPECT_EQ(tcp_sent().back().seq, sock.snd_una);
        isns.push_back(sock.snd_una);
        tcp_sock_abort(&sock);
    }
    std::set<uint32_t> distinct(isns.begin(), isns.end());
    EXPECT_EQ(distinct.size(), isns.size());
    std::set<uint32_t> low_halves, steps;
    for (size_t i = 0; i < isns.size(); ++i) {
        low_halves.insert(isns[i] & 0xFFFF);
        if (i > 0) steps.insert(isns[i] - isns[i - 1]);
    }
    EXPECT_GT(low_halves.size(), 8u);
    EXPECT_GT(steps.size(), 8u);

    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, 4000, nullptr), 1);
    uint32_t first = sock.snd_una;
    tcp_sock_abort(&sock);
    h.run_ticks(100);
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, 4000, nullptr), 1);
    uint32_t later = sock.snd_una - first;
    EXPECT_GE(later, 100u * 13733);
    EXPECT_LT(later, 110u * 13733);
}

// A listener chooses its number when the SYN names the peer; listeners on
// different ports answering the same peer get different numbers.
TEST_F(TcpTest, ListenersChooseTheirNumberForTheSynsPeer) {
    static TcpSocket listeners[5];
    std::set<uint32_t> seen;
    for (uint16_t i = 0; i < 5; ++i) {
        TcpSocket& listener = listeners[i];
        uint16_t port = static_cast<uint16_t>(2300 + i);
        ASSERT_EQ(tcp_sock_listen(&listener, port, 0, 0, nullptr, 0), 1);
        clear();
        deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, TcpOptions{}, port);
        ASSERT_EQ(listener.state, TCP_SYNREC);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].seq, listener.snd_una);
        seen.insert(listener.snd_una);
    }
    EXPECT_EQ(seen.size(), 5u);
    for (TcpSocket& listener : listeners) tcp_sock_abort(&listener);
}

// A listener sends nothing until a good SYN makes it a connection: not
// after a damaged SYN, nor when a program pushes, reads or writes on it.
TEST_F(TcpTest, ListeningSocketNeverTransmits) {
    ASSERT_EQ(tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0), 1);
    TcpOptions bad;
    bad.bad_checksum = true;
    deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, bad, 2300);
    deliver(TCP_FLAG_SYN | TCP_FLAG_ACK, PEER_ISN, 1, filled(10), bad, 2300);
    tcp_output(&sock, 833);
    tcp_output_soon(&sock);
    h.run_seconds(30);
    EXPECT_TRUE(tcp_sent().empty());
    EXPECT_EQ(sock.state, TCP_LISTEN);

    // A good SYN still opens it.
    deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, TcpOptions{}, 2300);
    EXPECT_EQ(sock.state, TCP_SYNREC);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_SYN | TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].ip_destination, PEER_IP);
}

TEST_F(TcpTest, ListenTimesOutOnlyWithATimeout) {
    static TcpSocket forever;
    tcp_sock_listen(&forever, 2301, 0, 0, nullptr, 0);
    tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 60);
    h.run_seconds(59);
    EXPECT_EQ(sock.protocol, 6);
    h.run_seconds(2);
    EXPECT_EQ(sock.protocol, 0);
    EXPECT_STREQ(sock.error_text, "Timeout, aborting");
    EXPECT_TRUE(tcp_sent().empty());  // no reset from LISTEN
    h.run_seconds(120);
    EXPECT_EQ(forever.protocol, 6);
    EXPECT_EQ(tcp_sockets, &forever);
}

TEST_F(TcpTest, SimultaneousOpen) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    uint32_t isn = sock.snd_una;
    clear();
    peer_send(TCP_FLAG_SYN, 0);
    EXPECT_EQ(sock.state, TCP_SYNREC);
    EXPECT_EQ(sock.rcv_nxt, PEER_ISN + 1);
    EXPECT_TRUE(tcp_sent().empty());  // nothing at once

    // The retransmission timer sends our acknowledgement.
    auto later = run_until_sent();
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later[0].flags, TCP_FLAG_ACK);
    EXPECT_EQ(later[0].ack, PEER_ISN + 1);

    // The peer's SYN+ACK is answered with our SYN+ACK again.
    clear();
    deliver(TCP_FLAG_SYN | TCP_FLAG_ACK, PEER_ISN, isn + 1);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_SYN | TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].seq, isn);
    EXPECT_EQ(sock.state, TCP_SYNREC);

    deliver(TCP_FLAG_ACK, PEER_ISN + 1, isn + 1);
    EXPECT_EQ(sock.state, TCP_ESTAB);
    EXPECT_EQ(sock.snd_una, isn + 1);
}

TEST_F(TcpTest, WrongAcknowledgementInSynSentIsResetThenSynRepeated) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    uint32_t isn = sock.snd_una;
    clear();
    deliver(TCP_FLAG_SYN | TCP_FLAG_ACK, PEER_ISN, isn + 77);
    auto sent = tcp_sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_RST);
    EXPECT_EQ(sent[1].flags, TCP_FLAG_SYN);
    EXPECT_EQ(sent[1].seq, isn);
    EXPECT_EQ(sock.state, TCP_SYNSENT);
}

TEST_F(TcpTest, SegmentWithoutSynInSynSentIsAnsweredWithReset) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    clear();
    deliver(TCP_FLAG_ACK, PEER_ISN, 12345);
    auto sent = tcp_sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_RST);
    EXPECT_EQ(sent[0].seq, 12345u);
    EXPECT_EQ(sock.state, TCP_SYNSENT);
}

// The SYN is sent again with rto backing off by half each time (0 gives 4,
// then 6, 9, 13, ...) until the 31-second connection timer aborts.
TEST_F(TcpTest, SynBackOffEndsInTimeoutAbort) {
    struct Sent {
        uint32_t tick;
        uint16_t site;
        uint16_t rto_before;
        uint8_t flags;
    };
    static std::vector<Sent> log;
    static TcpSocket* watched;
    log.clear();
    watched = &sock;
    transmit_hook = [](SockCommon* s, const uint8_t*, const uint8_t* tcp, uint16_t site, uint16_t) {
        if (s == watched)
            log.push_back({host_tick_count(), site, watched->rto, tcp[13]});
    };
    uint32_t start = now();
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    for (int i = 0; i < 1000 && sock.protocol == 6; ++i) h.run_ticks(1);
    transmit_hook = nullptr;

    ASSERT_EQ(sock.protocol, 0);
    EXPECT_STREQ(sock.error_text, "Timeout, aborting");
    EXPECT_EQ(tcp_sockets, nullptr);
    ASSERT_GE(log.size(), 10u);
    EXPECT_EQ(log.front().site, 298);
    const Sent& last = log.back();
    EXPECT_EQ(last.site, 403);
    EXPECT_EQ(last.flags, TCP_FLAG_RST | TCP_FLAG_ACK);
    uint32_t abort_after = last.tick - start;
    EXPECT_GE(abort_after, 31u * 1165 / 64);
    EXPECT_LE(abort_after, 31u * 1165 / 64 + 3);

    // rto as each retransmission found it: 0, then the back-off sequence.
    const uint16_t expected[] = {0, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141};
    std::vector<Sent> retries;
    for (const Sent& s : log)
        if (s.site == 484) retries.push_back(s);
    ASSERT_GE(retries.size(), 9u);
    for (size_t i = 0; i < retries.size() && i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(retries[i].rto_before, expected[i]);
        EXPECT_EQ(retries[i].flags, TCP_FLAG_SYN);
        // Each comes once the previous deadline (rto + 2 ticks) has passed,
        // within the scan's two-tick step.
        uint32_t previous = i == 0 ? log.front().tick : retries[i - 1].tick;
        uint32_t wait = expected[i] + 2;
        EXPECT_GE(retries[i].tick - previous, wait + 1);
        EXPECT_LE(retries[i].tick - previous, wait + 2);
    }
}
