// Sending within cwnd and the peer's window, the growth and cut of cwnd,
// the round-trip estimator, and a frame that the driver refuses.
#include "tcp_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes count bytes straight into tx_store and marks none as sent, without going through
// tcp_queue_data, so nothing is sent until the test calls tcp_output itself.
void fill_send_buffer(TcpSocket& sock, int count) {
    Bytes data = filled(static_cast<size_t>(count));
    std::copy(data.begin(), data.end(), sock.tx_store);
    sock.tx_len = static_cast<int16_t>(count);
    sock.tx_sent = 0;
    sock.unhappy = 1;
}

}  // namespace

TEST_F(TcpTest, SegmentLoopKeepsWithinCwndAndWindow) {
    struct Case {
        int tx_len;
        uint8_t cwnd;
        uint16_t window;
        std::vector<size_t> segments;
    };
    // With an MSS of 1400, cwnd 2 sends 1400 + 648 = 2048 bytes and cwnd 1 sends one segment. A
    // 64000-byte window must not be read as negative. A 1000-byte window caps the send at 1000
    // even with cwnd 4.
    const Case cases[] = {
        {2048, 2, 8192, {1400, 648}},
        {2048, 1, 8192, {1400}},
        {2048, 2, 64000, {1400, 648}},  // the window is an unsigned count
        {2048, 4, 1000, {1000}},
        {0, 4, 8192, {0}},              // nothing to send: one bare segment
    };
    ASSERT_NO_FATAL_FAILURE(establish());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cwnd " << int(c.cwnd) << " window " << c.window);
        fill_send_buffer(sock, c.tx_len);
        sock.cwnd = c.cwnd;
        sock.peer_window = c.window;
        clear();
        tcp_output(&sock, 833);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), c.segments.size());
        size_t offset = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].data.size(), c.segments[i]);
            EXPECT_EQ(sent[i].total_length, 40 + c.segments[i]);
            EXPECT_EQ(sent[i].seq, sock.snd_una + offset);
            EXPECT_EQ(sent[i].ack, sock.rcv_nxt);
            EXPECT_TRUE(sent[i].transport_checksum_ok);
            EXPECT_EQ(sent[i].data,
                      Bytes(sock.tx_store + offset, sock.tx_store + offset + c.segments[i]));
            offset += c.segments[i];
        }
        // tx_sent advances by exactly the bytes put on the wire, across all segments.
        EXPECT_EQ(static_cast<size_t>(sock.tx_sent), offset);
    }
}

TEST_F(TcpTest, ZeroWindowIsProbedWithOneByteAfterATimeout) {
    // With establish(0) the peer advertised a zero window, so queued data cannot go out and only a
    // bare segment is sent.
    ASSERT_NO_FATAL_FAILURE(establish(0));
    EXPECT_EQ(sock.peer_window, 0);
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    clear();
    ASSERT_EQ(tcp_queue_data(&sock, data, 10), 10);
    auto first = tcp_sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data.size(), 0u);

    std::vector<size_t> sizes;
    // Four time-outs in turn: each probe, once the window is found closed, carries the first
    // queued byte at snd_una.
    for (int i = 0; i < 4; ++i) {
        auto sent = run_until_sent();
        ASSERT_FALSE(sent.empty());
        sizes.push_back(sent.back().data.size());
        if (!sent.back().data.empty()) {
            EXPECT_EQ(sent.back().data[0], 1);
            EXPECT_EQ(sent.back().seq, sock.snd_una);
        }
    }
    // The first time-out still finds the window closed; later ones send a byte.
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 1, 1, 1}));
}

TEST_F(TcpTest, CwndGrowsAfterCwndPlusOneAcceptableSegments) {
    ASSERT_NO_FATAL_FAILURE(establish());
    sock.cwnd = 1;
    sock.cwnd_count = 0;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una);
        seen.push_back(sock.cwnd);
    }
    // From cwnd 1 it takes two acceptable segments (cwnd + 1) to reach 2, then three more to reach
    // 3.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 2, 3}));

    // At the top it stays at 255 and never wraps to 0.
    sock.cwnd = 255;
    // One more segment would push cwnd to 256, which does not fit a uint8_t; 600 acks show it is
    // held at 255.
    sock.cwnd_count = 255;
    for (int i = 0; i < 600; ++i) deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una);
    EXPECT_EQ(sock.cwnd, 255);
}

TEST_F(TcpTest, TimeoutCutsCwnd) {
    struct Case {
        uint8_t before, after;
    };
    // A time-out takes a quarter off cwnd, rounded down: 4 - 1 = 3, 10 - 2 = 8, 255 - 63 = 192,
    // while 1 and 2 lose nothing.
    const Case cases[] = {{1, 1}, {2, 2}, {4, 3}, {10, 8}, {255, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.before));
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        uint8_t data[100] = {};
        ASSERT_EQ(tcp_queue_data(&sock, data, 100), 100);
        sock.cwnd = c.before;
        // A nonzero count shows that the time-out also resets cwnd_count to 0.
        sock.cwnd_count = 3;
        auto resent = run_until_sent();
        ASSERT_FALSE(resent.empty());
        EXPECT_EQ(sock.resend_phase, 2);
        EXPECT_EQ(sock.cwnd, c.after);
        EXPECT_EQ(sock.cwnd_count, 0);
        EXPECT_EQ(resent[0].data.size(), 100u);
        EXPECT_EQ(resent[0].flags, TCP_FLAG_ACK | TCP_FLAG_PSH);
        tcp_sock_abort(&sock);
    }
}

TEST_F(TcpTest, RoundTripEstimator) {
    struct Step {
        uint32_t sample_ticks;
        uint16_t vj_sa, vj_sd, rto;
    };
    // Every acceptable segment samples from the same rtt_start until the
    // next send, so the second sample is measured from the first start.
    const Step steps[] = {{10, 14, 10, 7}, {2000, 1440, 360, 360}};
    ASSERT_NO_FATAL_FAILURE(establish());
    sock.vj_sa = 4;
    sock.vj_sd = 0;
    // An empty send buffer with nothing pending means the acks below only sample the round trip
    // and trigger no sending.
    sock.unhappy = 0;
    sock.tx_len = 0;
    sock.rtt_start = now();
    uint32_t start = sock.rtt_start;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sample_ticks);
        // Both steps are measured from the same start, so the second sample is 2000 ticks, not
        // 1990.
        host_clock_set(start + s.sample_ticks);
        deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una);
        EXPECT_EQ(sock.rtt_start, start);
        EXPECT_EQ(sock.vj_sa, s.vj_sa);
        EXPECT_EQ(sock.vj_sd, s.vj_sd);
        EXPECT_EQ(sock.rto, s.rto);
    }
}

TEST_F(TcpTest, NoSampleFromARetransmission) {
    ASSERT_NO_FATAL_FAILURE(establish());
    uint8_t data[50] = {};
    tcp_queue_data(&sock, data, 50);
    run_until_sent();
    // Phase 2 means the 50 bytes were resent after a time-out, so the ack that follows is
    // ambiguous and must not feed the estimator or cwnd.
    ASSERT_EQ(sock.resend_phase, 2);
    uint16_t vj_sa = sock.vj_sa, vj_sd = sock.vj_sd;
    uint8_t cwnd = sock.cwnd, count = sock.cwnd_count;
    deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una + 50);
    EXPECT_EQ(sock.resend_phase, 0);
    EXPECT_EQ(sock.vj_sa, vj_sa);
    EXPECT_EQ(sock.vj_sd, vj_sd);
    EXPECT_EQ(sock.cwnd, cwnd);
    EXPECT_EQ(sock.cwnd_count, count);
    EXPECT_EQ(sock.tx_len, 0);
}

TEST_F(TcpTest, BackOffOfRto) {
    // Each pair is rto before and after one back-off: it grows by half, rounded down (9 gives 13),
    // 0 gives 4, and 43690 times 1.5 would exceed 32767, so it is capped there.
    const uint16_t sequence[][2] = {{0, 4}, {4, 6}, {6, 9}, {9, 13}, {43690, 32767}};
    ASSERT_NO_FATAL_FAILURE(establish());
    for (const auto& pair : sequence) {
        sock.resend_phase = 2;
        sock.rto = pair[0];
        tcp_output(&sock, 484);
        EXPECT_EQ(sock.rto, pair[1]);
    }
}

TEST_F(TcpTest, RefusedFrameLeavesCountersAndArmsShortTimer) {
    ASSERT_NO_FATAL_FAILURE(establish());
    fill_send_buffer(sock, 500);
    sock.peer_window = 8192;
    sock.resend_phase = 0;
    // With the fake driver refusing sends, the 500 bytes stay unsent.
    fake_driver_refuse(PKT_SEND_PACKET, 100);
    tcp_output(&sock, 833);
    // A refused frame does not count as sent, and resend_phase 1 arms the short timer so a retry
    // follows.
    EXPECT_EQ(sock.tx_sent, 0);
    EXPECT_EQ(sock.resend_phase, 1);
    // Passing 0 lifts the refusal, so the retry below gets through whole.
    fake_driver_refuse(PKT_SEND_PACKET, 0);
    clear();
    auto later = run_until_sent();
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later[0].data.size(), 500u);
    EXPECT_EQ(sock.tx_sent, 500);
}

TEST_F(TcpTest, QueueDataSendsAtOnceOrSoon) {
    ASSERT_NO_FATAL_FAILURE(establish());
    uint8_t data[800] = {};
    clear();
    EXPECT_EQ(tcp_queue_data(&sock, data, 10), 10);
    // 10 bytes into an empty buffer go out at once; the next 10 are held for the short timer.
    EXPECT_EQ(tcp_sent().size(), 1u);  // into an empty buffer: at once
    EXPECT_EQ(tcp_queue_data(&sock, data, 10), 10);
    EXPECT_EQ(tcp_sent().size(), 1u);  // soon
    EXPECT_EQ(sock.resend_phase, 1);
    // 710 bytes waiting is more than half an MSS of 1400, so they are sent at once.
    EXPECT_EQ(tcp_queue_data(&sock, data, 690), 690);  // 710 > 1400 / 2: at once
    EXPECT_EQ(tcp_sent().size(), 2u);
    EXPECT_EQ(tcp_queue_data(&sock, data, 800), 800);
    // Unacknowledged bytes stay in the buffer: 710 + 800 = 1510, so only 2048 - 1510 = 538 more
    // fit, and a full buffer takes 0.
    EXPECT_EQ(tcp_queue_data(&sock, data, 800), 2048 - 1510);
    EXPECT_EQ(tcp_queue_data(&sock, data, 1), 0);
    EXPECT_EQ(sock.tx_len, 2048);

    // MODE_HOLD_NEXT holds back the next write and is cleared by it.
    sock.mode = MODE_HOLD_NEXT;
    sock.tx_len = 0;
    clear();
    EXPECT_EQ(tcp_queue_data(&sock, data, 10), 10);
    EXPECT_TRUE(tcp_sent().empty());
    EXPECT_EQ(sock.mode, 0);
}

TEST_F(TcpTest, QueueDataTakesNothingOutsideEstab) {
    // Every state other than ESTAB refuses new data, including SYNSENT before the connection
    // exists.
    const TcpState states[] = {TCP_SYNSENT, TCP_ESTCLOSE, TCP_FINWT1, TCP_LASTACK};
    ASSERT_NO_FATAL_FAILURE(establish());
    uint8_t data[10] = {};
    for (TcpState state : states) {
        sock.state = state;
        EXPECT_EQ(tcp_queue_data(&sock, data, 10), 0) << state;
    }
}

// Reads of a few bytes, even one that empties the buffer, send nothing at
// once: the window they open goes out with the short timer.
TEST_F(TcpTest, CopyOutOfAFewBytesSendsTheWindowSoon) {
    ASSERT_NO_FATAL_FAILURE(establish());
    sock.rto = 10;  // a round trip of some ticks: "soon" is not "at once"
    sock.rtt_start = 0;
    peer_send(TCP_FLAG_ACK, sock.snd_una, filled(100));
    ASSERT_EQ(sock.rx_len, 100);
    clear();
    uint8_t buffer[100];
    EXPECT_EQ(tcp_copy_out(&sock, buffer, 30), 30);
    EXPECT_TRUE(tcp_sent().empty());
    EXPECT_EQ(sock.rx_len, 70);
    EXPECT_EQ(buffer[0], filled(100)[0]);
    // A length of -1 takes all the remaining bytes.
    EXPECT_EQ(tcp_copy_out(&sock, buffer, -1), 70);
    EXPECT_EQ(buffer[0], filled(100)[30]);
    EXPECT_TRUE(tcp_sent().empty());
    // The opened window goes out once the short timer fires, within 20 ticks, advertising the full
    // 2048 again.
    auto sent = run_until_sent(20);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, 2048);
    EXPECT_EQ(tcp_copy_out(&sock, buffer, 10), 0);
}

// Two connections idle past the inactivity time-out. The orderly close of
// the newer one (the head of the list) polls once more, and the peer's reset
// for the older one arrives in that pass: the scan must not go on to the
// record that has just left the list.
TEST_F(TcpTest, InactivityClosesOnlyRecordsStillOnTheList) {
    // A time-out of 1 makes both connections idle almost at once; it is reset to 0 at the end.
    inactive_timeout = 1;
    TcpSocket older{};
    // The older connection is set up first on the next port, so the later establish() puts sock at
    // the head of tcp_sockets.
    ASSERT_EQ(tcp_sock_connect(&older, LOCAL_PORT + 1, PEER_IP, PEER_PORT, nullptr), 1);
    deliver(TCP_FLAG_SYN | TCP_FLAG_ACK, PEER_ISN, older.snd_una + 1, {}, TcpOptions{},
            LOCAL_PORT + 1);
    ASSERT_EQ(older.state, TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(establish());
    ASSERT_EQ(tcp_sockets, &sock);
    ASSERT_EQ(sock.next, &older);

    const uint32_t older_rcv = older.rcv_nxt;
    // When sock's FIN goes out, the fake peer injects a reset at older's rcv_nxt, which lies in
    // its window, so older is reset during that same pass.
    fake_driver_set_peer([older_rcv](const FakeFrame& frame) {
        ParsedFrame f = parse_frame(frame);
        if (f.ok && f.protocol == 6 && f.source_port == LOCAL_PORT && (f.flags & TCP_FLAG_FIN))
            fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                         tcp_segment(PEER_IP, STACK_IP, PEER_PORT, LOCAL_PORT + 1,
                                                     older_rcv, 0, TCP_FLAG_RST, {})));
    });
    // The loop stops once sock records its inactivity error, but never runs past 100 ticks.
    for (int i = 0; i < 100 && sock.error_text == nullptr; ++i) h.run_ticks(1);

    EXPECT_STREQ(sock.error_text, "Connection timed out - no activity");
    EXPECT_EQ(sock.state, TCP_FINWT1);
    EXPECT_STREQ(older.error_text, "Remote reset connection");
    EXPECT_EQ(older.protocol, 0);
    // sock.next being null shows older was unlinked during the pass.
    EXPECT_EQ(sock.next, nullptr);
    tcp_unlink(&older);
    inactive_timeout = 0;
}
