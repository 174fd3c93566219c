// Received data in ESTAB, malformed segments (nothing outside the frame is
// read), checksums, guard words, and the reactions to ICMP.
#include "tcp_fixture.h"

#include <cstring>

// Each case in one poll pass; answer is the call site of the acknowledgement
// sent in that pass: at once from input, or at the end of the pass.
TEST_F(TcpTest, DataAcceptance) {
    struct Case {
        const char* name;
        int16_t buffered;     // bytes already in the receive buffer
        int32_t seq_offset;   // segment's seq minus rcv_nxt
        size_t length;
        int16_t stored;       // new bytes appended
        size_t first_new;     // index in the segment of the first byte taken
        uint16_t answer;
    };
    const Case cases[] = {
        {"100 new bytes", 0, 0, 100, 100, 0, SITE_PASS_END},
        {"800 new bytes", 0, 0, 800, 800, 0, SITE_PASS_END},
        {"40 old and 60 new", 0, -40, 100, 60, 40, SITE_PASS_END},
        {"only old bytes", 0, -100, 100, 0, 0, SITE_ACK_AT_ONCE},
        {"ahead of rcv_nxt", 0, 1, 100, 0, 0, SITE_ACK_AT_ONCE},
        {"buffer nearly full", 1900, 0, 400, 148, 0, SITE_ACK_AT_ONCE},
        {"buffer full", 2048, 0, 10, 0, 0, SITE_ACK_AT_ONCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        sock.rx_len = c.buffered;
        std::memset(sock.rx_store, 0xEE, sizeof sock.rx_store);
        h.run_ticks(3);  // let the handshake's pending timers settle
        sock.rto = 10;   // a round trip of some ticks: "soon" is not "at once"
        sock.rtt_start = 0;
        clear();
        record_sites();
        uint32_t rcv = sock.rcv_nxt;
        Bytes data = filled(c.length, 3);
        deliver(TCP_FLAG_ACK, rcv + static_cast<uint32_t>(c.seq_offset), sock.snd_una, data);
        EXPECT_EQ(sock.rx_len, c.buffered + c.stored);
        EXPECT_EQ(sock.rcv_nxt, rcv + static_cast<uint32_t>(c.stored));
        if (c.stored > 0) {
            EXPECT_EQ(0, memcmp(sock.rx_store + c.buffered, data.data() + c.first_new,
                                static_cast<size_t>(c.stored)));
        }
        if (c.buffered < 2048) {
            EXPECT_EQ(sock.rx_store[c.buffered + c.stored], 0xEE);
        }
        EXPECT_EQ(sites(), std::vector<uint16_t>{c.answer});
        tcp_sock_abort(&sock);
    }
}

// Full-sized segments: every second one is acknowledged at once while the
// program keeps up with them, so that the window we send does not shrink;
// otherwise the end of the pass acknowledges them all, and the read that
// opens the window sends the news.
TEST_F(TcpTest, EverySecondFullSegmentIsAcknowledgedAtOnceWhileTheWindowKeepsUp) {
    ASSERT_NO_FATAL_FAILURE(establish());
    static uint8_t lent[32767];
    sock_set_rx_buffer(&sock, lent, sizeof lent);
    record_sites();
    uint16_t mss_now = sock.conn_mss;
    // The peer knows only the window of the handshake, smaller than the one
    // we can offer now: the second segment is answered at once.
    queue(TCP_FLAG_ACK, peer_seq, sock.snd_una, filled(mss_now), 1);
    queue(TCP_FLAG_ACK, peer_seq + mss_now, sock.snd_una, filled(mss_now), 2);
    net_poll(nullptr);
    peer_seq += 2u * mss_now;
    EXPECT_EQ(sites(), std::vector<uint16_t>{SITE_ACK_AT_ONCE});
    // Three more in one pass, unread: the window would only shrink, so one
    // acknowledgement at the end of the pass covers them.
    sites().clear();
    clear();
    queue(TCP_FLAG_ACK, peer_seq, sock.snd_una, filled(mss_now), 3);
    queue(TCP_FLAG_ACK, peer_seq + mss_now, sock.snd_una, filled(mss_now), 4);
    queue(TCP_FLAG_ACK, peer_seq + 2u * mss_now, sock.snd_una, filled(mss_now), 5);
    net_poll(nullptr);
    peer_seq += 3u * mss_now;
    EXPECT_EQ(sites(), std::vector<uint16_t>{SITE_PASS_END});
    ASSERT_EQ(tcp_sent().size(), 1u);
    EXPECT_EQ(tcp_sent()[0].ack, peer_seq);
    EXPECT_EQ(tcp_sent()[0].window, sizeof lent - 5u * mss_now);

    // The program reads it all: too little to send a window update at once.
    static uint8_t taken[32767];
    ASSERT_EQ(tcp_copy_out(&sock, taken, sizeof taken), 5 * mss_now);
    // Two more in one pass: the window keeps up, so the second is answered
    // at once, and that answer carries the owed update too.
    sites().clear();
    clear();
    queue(TCP_FLAG_ACK, peer_seq, sock.snd_una, filled(mss_now), 6);
    queue(TCP_FLAG_ACK, peer_seq + mss_now, sock.snd_una, filled(mss_now), 7);
    net_poll(nullptr);
    peer_seq += 2u * mss_now;
    EXPECT_EQ(sites(), std::vector<uint16_t>{SITE_ACK_AT_ONCE});
    ASSERT_EQ(tcp_sent().size(), 1u);
    EXPECT_EQ(tcp_sent()[0].ack, peer_seq);
    // One more on its own: at the end of its pass.
    sites().clear();
    peer_send(TCP_FLAG_ACK, sock.snd_una, filled(mss_now));
    EXPECT_EQ(sites(), std::vector<uint16_t>{SITE_PASS_END});
    EXPECT_EQ(sock.rx_len, 3 * mss_now);
}

TEST_F(TcpTest, AcknowledgementFreesTheSendBuffer) {
    ASSERT_NO_FATAL_FAILURE(establish());
    uint8_t data[300];
    for (int i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(tcp_queue_data(&sock, data, 300), 300);
    uint32_t una = sock.snd_una;
    clear();
    deliver(TCP_FLAG_ACK, peer_seq, una + 100);
    EXPECT_EQ(sock.snd_una, una + 100);
    EXPECT_EQ(sock.tx_len, 200);
    EXPECT_EQ(sock.tx_store[0], 100);
    EXPECT_TRUE(tcp_sent().empty());  // a bare acknowledgement is not answered

    // An acknowledgement beyond what was sent frees nothing and is answered
    // with our acknowledgement alone.
    clear();
    deliver(TCP_FLAG_ACK, peer_seq, una + 5000);
    EXPECT_EQ(sock.snd_una, una + 100);
    EXPECT_EQ(sock.tx_len, 200);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags & TCP_FLAG_ACK, TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].seq, una + 300);
    EXPECT_EQ(sent[0].ack, peer_seq);
    EXPECT_TRUE(sent[0].data.empty());
}

// A segment acknowledging bytes that were queued but never sent is answered
// with an ACK and dropped: nothing leaves the send buffer, its data is not
// taken, and the stream that goes out later is whole.
TEST_F(TcpTest, AcknowledgementOfDataNeverSentIsDropped) {
    ASSERT_NO_FATAL_FAILURE(establish(100));
    uint32_t una = sock.snd_una;
    Bytes data = filled(300);
    ASSERT_EQ(tcp_queue_data(&sock, data.data(), 300), 300);
    ASSERT_EQ(sock.tx_sent, 100);  // the peer's window lets 100 out
    uint32_t rcv = sock.rcv_nxt;
    clear();
    deliver(TCP_FLAG_ACK, rcv, una + 250, filled(10, 9));
    EXPECT_EQ(sock.snd_una, una);
    EXPECT_EQ(sock.tx_len, 300);
    EXPECT_EQ(sock.tx_sent, 100);
    EXPECT_EQ(sock.rx_len, 0);
    EXPECT_EQ(sock.rcv_nxt, rcv);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack, rcv);
    EXPECT_TRUE(sent[0].data.empty());

    // The genuine acknowledgement, with a wider window: the other 200 bytes
    // follow, exactly the ones after the first 100.
    clear();
    TcpOptions wide;
    wide.window = 4000;
    deliver(TCP_FLAG_ACK, rcv, una + 100, {}, wide);
    EXPECT_EQ(sock.snd_una, una + 100);
    Bytes rest;
    for (const auto& f : tcp_sent())
        if (f.seq == una + 100 + rest.size()) rest.insert(rest.end(), f.data.begin(), f.data.end());
    EXPECT_EQ(rest, Bytes(data.begin() + 100, data.end()));
}

// After a time-out sends the buffer again from its start, the peer may still
// acknowledge everything that went out before: that is not data never sent.
TEST_F(TcpTest, AcknowledgementOfDataSentBeforeARetransmissionIsTaken) {
    ASSERT_NO_FATAL_FAILURE(establish(8192, {2, 4, 0x02, 0x18}));  // MSS 536
    sock.cwnd = 3;
    Bytes data = filled(1500);
    ASSERT_EQ(tcp_queue_data(&sock, data.data(), 1500), 1500);
    ASSERT_EQ(sock.tx_sent, 1500);
    uint32_t una = sock.snd_una;
    sock.cwnd = 1;
    auto resent = run_until_sent();
    ASSERT_FALSE(resent.empty());
    ASSERT_LT(sock.tx_sent, 1500);
    deliver(TCP_FLAG_ACK, peer_seq, una + 1500);
    EXPECT_EQ(sock.snd_una, una + 1500);
    EXPECT_EQ(sock.tx_len, 0);
}

// Only a segment that carries something, or that is not acceptable, is
// answered; an acceptable bare acknowledgement or window update is not,
// unless it lets queued data out.
TEST_F(TcpTest, OnlySegmentsThatCarrySomethingAreAnswered) {
    struct Case {
        const char* name;
        int32_t seq_offset;  // against rcv_nxt
        uint32_t acked;      // of the 300 bytes we sent
        uint16_t window;
        size_t data;
        uint8_t extra_flags;
        bool answered;
    };
    const Case cases[] = {
        {"acknowledges nothing new", 0, 0, 8192, 0, 0, false},
        {"acknowledges everything", 0, 300, 8192, 0, 0, false},
        {"acknowledges part", 0, 100, 8192, 0, 0, false},
        {"window update", 0, 300, 16000, 0, 0, false},
        {"push flag only", 0, 300, 8192, 0, TCP_FLAG_PSH, false},
        {"keep-alive probe", -1, 300, 8192, 0, 0, true},
        {"keep-alive probe with a byte", -1, 300, 8192, 1, 0, true},
        {"data", 0, 300, 8192, 20, 0, true},
        {"ahead of rcv_nxt", 5, 300, 8192, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        Bytes data = filled(300);
        ASSERT_EQ(tcp_queue_data(&sock, data.data(), 300), 300);
        uint32_t una = sock.snd_una;
        peer_send(TCP_FLAG_ACK, una);  // nothing acknowledged yet
        h.run_ticks(3);
        clear();
        TcpOptions o;
        o.window = c.window;
        uint32_t rcv = sock.rcv_nxt;
        deliver(static_cast<uint8_t>(TCP_FLAG_ACK | c.extra_flags),
                rcv + static_cast<uint32_t>(c.seq_offset), una + c.acked, filled(c.data), o);
        // The acknowledgement of the rest, where it is due, is not part of
        // the question: only what this one segment draws within a few ticks.
        for (int i = 0; i < 12; ++i) h.run_ticks(1);
        bool acked_us = false;
        for (const auto& f : tcp_sent()) acked_us |= f.data.empty() && (f.flags & TCP_FLAG_ACK);
        if (c.acked == 300) {
            EXPECT_EQ(acked_us, c.answered);
        } else {
            // Part still unacknowledged keeps the retransmission timer
            // running; whatever it sends carries data, never a bare ACK.
            EXPECT_FALSE(acked_us);
        }
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

// A bare acknowledgement that frees room lets queued data out at once.
TEST_F(TcpTest, AcknowledgementThatOpensTheWindowSendsQueuedData) {
    ASSERT_NO_FATAL_FAILURE(establish(100));
    Bytes data = filled(300);
    ASSERT_EQ(tcp_queue_data(&sock, data.data(), 300), 300);
    uint32_t una = sock.snd_una;
    clear();
    deliver(TCP_FLAG_ACK, peer_seq, una + 100);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, una + 100);
    EXPECT_EQ(sent[0].data, Bytes(data.begin() + 100, data.end()));
}

TEST_F(TcpTest, DataHandlerTakesWhatItReturns) {
    static std::vector<uint8_t> taken;
    taken.clear();
    RxHandler handler = [](SockCommon*, uint8_t* data, int16_t length, const PseudoHeader*,
                           const uint8_t*) -> int {
        int n = length > 30 ? 30 : length;
        taken.insert(taken.end(), data, data + n);
        return n;
    };
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, handler), 1);
    peer_send(TCP_FLAG_SYN | TCP_FLAG_ACK, sock.snd_una + 1);
    uint32_t rcv = sock.rcv_nxt;
    Bytes data = filled(50);
    deliver(TCP_FLAG_ACK, rcv, sock.snd_una, data);
    EXPECT_EQ(sock.rcv_nxt, rcv + 30);
    EXPECT_EQ(sock.rx_len, 0);
    EXPECT_EQ(taken, Bytes(data.begin(), data.begin() + 30));
}

// Malformed datagrams: dropped without a reset and without touching the
// connection. Options that are malformed only end the option walk.
TEST_F(TcpTest, MalformedSegments) {
    struct Case {
        const char* name;
        int data_offset_words;  // -1: as built
        int ip_total_extra;     // added to the true IP total length
        Bytes options;
        size_t data;
        bool dropped;
    };
    const Case cases[] = {
        {"data offset 4", 4, 0, {}, 10, true},
        {"data offset 0", 0, 0, {}, 0, true},
        {"data offset beyond segment", 15, 0, {}, 8, true},
        {"data offset just beyond", 6, 0, {}, 0, true},
        {"total length beyond frame", -1, 1, {}, 10, true},
        {"total length far beyond", -1, 60000, {}, 0, true},
        {"total length below header", -1, -21, {}, 0, true},
        {"option length 0", -1, 0, {2, 0, 5, 0xB4}, 0, false},
        {"option length 1", -1, 0, {2, 1, 1, 0}, 0, false},
        {"option past header", -1, 0, {1, 1, 2, 8}, 0, false},
        {"length byte outside header", -1, 0, {1, 1, 1, 2}, 0, false},
        {"MSS option too long", -1, 0, {2, 40, 0, 1}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        h.run_ticks(3);
        clear();
        uint32_t rcv = sock.rcv_nxt;
        TcpOptions o;
        o.data_offset_words = c.data_offset_words;
        o.options = c.options;
        Bytes tcp_only = tcp_segment(PEER_IP, STACK_IP, PEER_PORT, LOCAL_PORT, rcv, sock.snd_una,
                                     TCP_FLAG_ACK, filled(c.data), o);
        IpOptions ip;
        ip.total_length = static_cast<int>(tcp_only.size()) + c.ip_total_extra;
        if (ip.total_length > 65535) ip.total_length = 65535;
        Bytes datagram = tcp_segment(PEER_IP, STACK_IP, PEER_PORT, LOCAL_PORT, rcv, sock.snd_una,
                                     TCP_FLAG_ACK, filled(c.data), o, ip);
        // Also one to a port with no connection, which would draw a reset.
        Bytes stray = tcp_segment(PEER_IP, STACK_IP, PEER_PORT, 9999, 1, 0, TCP_FLAG_SYN,
                                  filled(c.data), o, ip);
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, datagram));
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, stray));
        net_poll(nullptr);
        EXPECT_EQ(sock.rx_len, c.dropped ? 0 : static_cast<int16_t>(c.data));
        EXPECT_EQ(sock.conn_mss, 1400);
        EXPECT_EQ(sock.state, TCP_ESTAB);
        bool reset_sent = false;
        for (const auto& f : tcp_sent()) reset_sent |= (f.flags & TCP_FLAG_RST) != 0;
        EXPECT_EQ(reset_sent, !c.dropped);
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

// Only segments to one of our own addresses draw an answer (here the reset
// for a port nobody listens on); a negative MULTIHOMES counts as none.
TEST_F(TcpTest, OnlyOwnAddressesAreAnswered) {
    struct Case {
        int multihomes;
        unsigned last;  // 198.51.100.x
        bool answered;
    };
    const Case cases[] = {{0, 2, true}, {0, 3, false}, {1, 3, true},
                          {-1, 2, true}, {-1, 3, false}, {-1, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multihomes << " ." << c.last);
        multihomes = static_cast<int16_t>(c.multihomes);
        reset_deadline = 0;
        clear();
        h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                           tcp_segment(PEER_IP, ip4(198, 51, 100, c.last), PEER_PORT, 9999, 1, 0,
                                       TCP_FLAG_SYN, {})));
        net_poll(nullptr);
        EXPECT_EQ(tcp_sent().size(), c.answered ? 1u : 0u);
    }
}

TEST_F(TcpTest, BadChecksumIsDroppedWithAMessage) {
    set_debug_messages(1);
    ASSERT_NO_FATAL_FAILURE(establish());
    h.run_ticks(3);
    uint32_t rcv = sock.rcv_nxt;
    TcpOptions o;
    o.bad_checksum = true;
    h.clear_console();
    deliver(TCP_FLAG_ACK, rcv, sock.snd_una, filled(20), o);
    EXPECT_EQ(sock.rx_len, 0);
    EXPECT_EQ(sock.rcv_nxt, rcv);
    EXPECT_NE(h.console().find("bad tcp checksum \n\r"), std::string::npos);
    // A bad reset does not end the connection either.
    deliver(TCP_FLAG_RST, rcv, 0, {}, o);
    EXPECT_EQ(sock.protocol, 6);
}

TEST_F(TcpTest, DamagedGuardWordsAreReportedAndTheRecordStillUsed) {
    set_debug_messages(1);
    ASSERT_NO_FATAL_FAILURE(establish());
    sock.guard2 = 0;
    h.clear_console();
    deliver(TCP_FLAG_ACK, sock.rcv_nxt, sock.snd_una, filled(5));
    EXPECT_NE(h.console().find("chain error in tcp\r\n"), std::string::npos);
    EXPECT_EQ(sock.rx_len, 5);
}

TEST_F(TcpTest, ReceiveHookSeesEverySegment) {
    static int calls;
    static SockCommon* seen;
    static uint16_t bytes;
    calls = 0;
    receive_hook = [](SockCommon* s, const uint8_t*, const uint8_t*, uint16_t site, uint16_t n) {
        ++calls;
        seen = s;
        bytes = n;
        EXPECT_EQ(site, 0);
    };
    ASSERT_NO_FATAL_FAILURE(establish());
    deliver(TCP_FLAG_ACK, sock.rcv_nxt, sock.snd_una, filled(7));
    EXPECT_EQ(seen, &sock);
    EXPECT_EQ(bytes, 47);
    deliver(TCP_FLAG_SYN, 1, 0, {}, TcpOptions{}, 9999);
    EXPECT_EQ(seen, nullptr);
    receive_hook = nullptr;
    EXPECT_EQ(calls, 3);
}

namespace {

// Our own segment as an ICMP message would quote it.
Bytes quoted_segment(const TcpSocket& sock) {
    return tcp_segment(STACK_IP, PEER_IP, sock.local_port, sock.peer_port, sock.snd_una, 0,
                       TCP_FLAG_SYN, {});
}

}  // namespace

TEST_F(TcpTest, IcmpUnreachableAbortsWithItsText) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    clear();
    Bytes quoted = quoted_segment(sock);
    tcp_icmp_notify(quoted.data(), 28, 1, "Port Unreachable", 0);
    EXPECT_EQ(sock.protocol, 0);
    EXPECT_STREQ(sock.error_text, "Port Unreachable");
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_RST | TCP_FLAG_ACK);

    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    sock.error_text = "earlier";
    tcp_icmp_notify(quoted.data(), 28, 1, nullptr, 0);
    EXPECT_STREQ(sock.error_text, "ICMP closed connection");
}

TEST_F(TcpTest, IcmpNeedsTheQuotedPortsWithinItsLength) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    Bytes quoted = quoted_segment(sock);
    for (uint16_t length : {0, 19, 20, 23}) tcp_icmp_notify(quoted.data(), length, 1, nullptr, 0);
    quoted[0] = 0x4F;  // a 60-byte header that the 28 bytes do not hold
    tcp_icmp_notify(quoted.data(), 28, 1, nullptr, 0);
    EXPECT_EQ(sock.protocol, 6);
}

TEST_F(TcpTest, SourceQuenchSlowsDown) {
    ASSERT_NO_FATAL_FAILURE(establish());
    sock.cwnd = 6;
    sock.rto = 10;
    sock.vj_sa = 40;
    sock.vj_sd = 5;
    Bytes quoted = quoted_segment(sock);
    tcp_icmp_notify(quoted.data(), 28, 2, nullptr, 0);
    EXPECT_EQ(sock.cwnd, 1);
    EXPECT_EQ(sock.cwnd_count, 1);
    EXPECT_EQ(sock.rto, 40);
    EXPECT_EQ(sock.vj_sa, 160);
    EXPECT_EQ(sock.vj_sd, 20);
    EXPECT_EQ(sock.protocol, 6);
}
