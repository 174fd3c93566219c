// Closing connections: by us with and without data outstanding, by the
// peer's FIN, the abort, and net_poll retiring a CLOSED socket.
#include "tcp_fixture.h"

TEST_F(TcpTest, CloseWithDataOutstandingWaitsForTheAcknowledgement) {
    ASSERT_NO_FATAL_FAILURE(establish());
    uint8_t data[100] = {};
    ASSERT_EQ(tcp_queue_data(&sock, data, 100), 100);
    clear();
    tcp_sock_close(&sock);
    EXPECT_EQ(sock.state, TCP_ESTCLOSE);
    EXPECT_EQ(sock.unhappy, 1);
    for (const auto& f : tcp_sent()) EXPECT_FALSE(f.flags & TCP_FLAG_FIN);
    EXPECT_EQ(sock.error_text, nullptr);

    clear();
    deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una + 100);
    EXPECT_EQ(sock.state, TCP_FINWT1);
    EXPECT_STREQ(sock.error_text, "Connection closed normally");
    auto sent = tcp_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().flags, TCP_FLAG_FIN | TCP_FLAG_ACK);
    EXPECT_EQ(sent.back().seq, sock.snd_una);
}

TEST_F(TcpTest, CloseWithNothingOutstandingSendsFinAtOnce) {
    ASSERT_NO_FATAL_FAILURE(establish());
    uint32_t start = now();
    tcp_sock_close(&sock);
    EXPECT_EQ(sock.state, TCP_FINWT1);
    EXPECT_EQ(sock.state_deadline, start + 4 * 1165 / 64);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_FIN | TCP_FLAG_ACK);

    // A second close changes nothing.
    clear();
    uint32_t deadline = sock.state_deadline, seq = sock.snd_una;
    tcp_sock_close(&sock);
    EXPECT_TRUE(tcp_sent().empty());
    EXPECT_EQ(sock.state, TCP_FINWT1);
    EXPECT_EQ(sock.send_flags, TCP_FLAG_FIN | TCP_FLAG_ACK);
    EXPECT_EQ(sock.state_deadline, deadline);
    EXPECT_EQ(sock.snd_una, seq);
}

TEST_F(TcpTest, CloseDoesNothingBeforeTheHandshake) {
    tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0);
    tcp_sock_close(&sock);
    EXPECT_EQ(sock.state, TCP_LISTEN);
    TcpSocket active;
    ASSERT_EQ(tcp_sock_connect(&active, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    clear();
    tcp_sock_close(&active);
    EXPECT_EQ(active.state, TCP_SYNSENT);
    EXPECT_TRUE(tcp_sent().empty());
    tcp_sock_abort(&active);
}

TEST_F(TcpTest, FinWait1EndsInClosedWhenOurFinIsAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(establish());
    tcp_sock_close(&sock);
    uint32_t fin_seq = sock.snd_una;
    uint32_t rcv = sock.rcv_nxt;
    clear();
    uint32_t start = now();
    deliver(TCP_FLAG_ACK | TCP_FLAG_FIN, peer_seq, fin_seq + 1);
    EXPECT_EQ(sock.state, TCP_CLOSED);
    EXPECT_EQ(sock.unhappy, 0);
    EXPECT_EQ(sock.snd_una, fin_seq + 1);
    EXPECT_EQ(sock.state_deadline, start + 2 * 1165 / 64);
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].ack, rcv + 1);  // one number for the peer's FIN
    EXPECT_EQ(sent[0].seq, fin_seq + 1);

    EXPECT_EQ(tcp_sockets, &sock);
    EXPECT_EQ(net_poll(&sock), 0);
    EXPECT_EQ(tcp_sockets, nullptr);
}

// The peer's last reply with its FIN riding on it, acknowledging our FIN
// (as a POP3 server answers QUIT): the data is taken, and so is the FIN,
// which ends the connection at once; the reply stays readable.
TEST_F(TcpTest, FinWait1TakesTheFinRidingOnThePeersLastReply) {
    ASSERT_NO_FATAL_FAILURE(establish());
    tcp_sock_close(&sock);
    uint32_t fin_seq = sock.snd_una;
    clear();
    Bytes reply = text_bytes("+OK Logging out.\r\n");
    deliver(TCP_FLAG_ACK | TCP_FLAG_PSH | TCP_FLAG_FIN, peer_seq, fin_seq + 1, reply);
    EXPECT_EQ(sock.state, TCP_CLOSED);
    EXPECT_EQ(sock.rx_len, static_cast<int16_t>(reply.size()));
    auto sent = tcp_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_ACK);
    EXPECT_EQ(sent[0].ack, peer_seq + reply.size() + 1);
    EXPECT_EQ(net_poll(&sock), 6);  // the reply is still to be read
}

// Both sides close at once: the peer's FIN arrives before it acknowledges
// ours. It is taken (with any data before it), acknowledged at once, and
// the acknowledgement of our FIN then ends the connection.
TEST_F(TcpTest, CrossingFinIsTaken) {
    for (size_t data_length : {size_t{0}, size_t{25}}) {
        SCOPED_TRACE(data_length);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        tcp_sock_close(&sock);
        ASSERT_EQ(sock.state, TCP_FINWT1);
        uint32_t fin_seq = sock.snd_una;
        clear();
        deliver(TCP_FLAG_ACK | TCP_FLAG_FIN, peer_seq, fin_seq, filled(data_length));
        peer_seq += static_cast<uint32_t>(data_length) + 1;
        EXPECT_EQ(sock.state, TCP_CLOSING);
        EXPECT_EQ(sock.rcv_nxt, peer_seq);
        EXPECT_STREQ(sock_state_text(&sock), "LastAckTmWt");
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ack, peer_seq);
        EXPECT_EQ(sent[0].seq, fin_seq);
        EXPECT_TRUE(sent[0].flags & TCP_FLAG_FIN);

        deliver(TCP_FLAG_ACK, peer_seq, fin_seq + 1);
        EXPECT_EQ(sock.state, TCP_CLOSED);
        EXPECT_EQ(sock.unhappy, 0);
        uint8_t sink[64];
        EXPECT_EQ(tcp_copy_out(&sock, sink, sizeof sink), static_cast<int>(data_length));
        EXPECT_EQ(net_poll(&sock), 0);
        h.run_ticks(2);
    }
}

// Hostile sequence numbers half the sequence space from rcv_nxt, with and
// without SYN (which takes one number off the difference): nothing is taken
// and our FIN is still waiting for its acknowledgement.
TEST_F(TcpTest, FinWait1TakesNothingFromSegmentsHalfTheSpaceAway) {
    struct Case {
        uint8_t flags;
        uint32_t seq_offset;  // segment's seq minus rcv_nxt
    };
    const Case cases[] = {
        {TCP_FLAG_SYN | TCP_FLAG_ACK, 0x80000000u},
        {TCP_FLAG_SYN | TCP_FLAG_ACK, 0x7FFFFFFFu},
        {TCP_FLAG_ACK, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq_offset);
        SCOPED_TRACE(static_cast<int>(c.flags));
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        tcp_sock_close(&sock);
        ASSERT_EQ(sock.state, TCP_FINWT1);
        uint32_t rcv = sock.rcv_nxt;
        deliver(c.flags, rcv + c.seq_offset, sock.snd_una, filled(10));
        EXPECT_EQ(sock.rx_len, 0);
        EXPECT_EQ(sock.rcv_nxt, rcv);
        EXPECT_EQ(sock.state, TCP_FINWT1);
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

TEST_F(TcpTest, PeerFinMovesThroughClosWtToLastAck) {
    ASSERT_NO_FATAL_FAILURE(establish());
    clear();
    peer_send(TCP_FLAG_FIN | TCP_FLAG_ACK, sock.snd_una);
    EXPECT_EQ(sock.state, TCP_LASTACK);
    EXPECT_EQ(sock.rcv_nxt, peer_seq);
    EXPECT_STREQ(sock.error_text, "Connection closed");
    EXPECT_EQ(sock.send_flags, TCP_FLAG_FIN | TCP_FLAG_ACK);
    EXPECT_EQ(sock.unhappy, 1);
    auto sent = tcp_sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_ACK);  // acknowledges the FIN (in CLOSWT)
    EXPECT_EQ(sent[0].ack, peer_seq);

    // Our FIN follows without the program closing.
    bool fin_seen = false;
    for (const auto& f : sent) fin_seen |= (f.flags & TCP_FLAG_FIN) != 0;
    if (!fin_seen) {
        auto later = run_until_sent();
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later[0].flags, TCP_FLAG_FIN | TCP_FLAG_ACK);
    }

    // A repeated FIN gets FIN+ACK again; the ACK of our FIN ends it.
    clear();
    deliver(TCP_FLAG_FIN | TCP_FLAG_ACK, peer_seq - 1, sock.snd_una);
    ASSERT_EQ(tcp_sent().size(), 1u);
    EXPECT_EQ(tcp_sent()[0].flags, TCP_FLAG_FIN | TCP_FLAG_ACK);
    deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una + 1);
    EXPECT_EQ(sock.state, TCP_CLOSED);
    EXPECT_EQ(sock.unhappy, 0);
    EXPECT_EQ(net_poll(&sock), 0);
}

// The peer's FIN while our data is still queued: the connection stays in
// CLOSWT and sends all of it, the program may still add more, and our FIN
// follows only once everything is acknowledged.
TEST_F(TcpTest, PeerFinLetsQueuedDataGoFirst) {
    ASSERT_NO_FATAL_FAILURE(establish(100));
    uint32_t una = sock.snd_una;
    Bytes data = filled(300);
    ASSERT_EQ(tcp_queue_data(&sock, data.data(), 300), 300);
    ASSERT_EQ(sock.tx_sent, 100);
    peer_send(TCP_FLAG_FIN | TCP_FLAG_ACK, una);
    EXPECT_EQ(sock.state, TCP_CLOSWT);
    EXPECT_EQ(sock.rcv_nxt, peer_seq);
    EXPECT_STREQ(sock.error_text, "Connection closed");
    Bytes more = filled(50, 77);
    EXPECT_EQ(tcp_queue_data(&sock, more.data(), 50), 50);
    data.insert(data.end(), more.begin(), more.end());

    // The peer takes 100 bytes at a time.
    Bytes arrived(data.begin(), data.begin() + 100);
    bool fin_seen = false;
    for (int round = 0; round < 40 && !fin_seen; ++round) {
        clear();
        deliver(TCP_FLAG_ACK, peer_seq, una + static_cast<uint32_t>(arrived.size()));
        h.run_ticks(3);
        for (const auto& f : tcp_sent()) {
            EXPECT_EQ(f.ack, peer_seq);
            if (f.flags & TCP_FLAG_FIN) {
                EXPECT_EQ(f.seq, una + data.size());
                EXPECT_TRUE(f.data.empty());
                fin_seen = true;
            } else if (!f.data.empty() && f.seq == una + arrived.size()) {
                arrived.insert(arrived.end(), f.data.begin(), f.data.end());
            }
        }
    }
    EXPECT_EQ(arrived, data);
    ASSERT_TRUE(fin_seen);
    EXPECT_EQ(sock.state, TCP_LASTACK);
    deliver(TCP_FLAG_ACK, peer_seq, una + static_cast<uint32_t>(data.size()) + 1);
    EXPECT_EQ(sock.state, TCP_CLOSED);
}

TEST_F(TcpTest, FinRidingOnNewDataIsTakenWithIt) {
    ASSERT_NO_FATAL_FAILURE(establish());
    Bytes data = filled(30);
    deliver(TCP_FLAG_FIN | TCP_FLAG_ACK, peer_seq, sock.snd_una, data);
    EXPECT_EQ(sock.state, TCP_LASTACK);
    EXPECT_EQ(sock.rx_len, 30);
    EXPECT_EQ(sock.rcv_nxt, peer_seq + 31);
    auto sent = tcp_sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack, peer_seq + 31);
}

// With the receive buffer full, data riding with a FIN is neither stored
// nor acknowledged, and the FIN must not be counted either: doing so would
// acknowledge the first data byte, which was thrown away. This holds in
// ESTAB (peer's FIN) and FINWT1 (the acknowledgement of our FIN).
TEST_F(TcpTest, FinWithDataThatDidNotFitIsNotTaken) {
    for (bool closing_first : {false, true}) {
        SCOPED_TRACE(closing_first);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        peer_send(TCP_FLAG_ACK, sock.snd_una, filled(1400));
        peer_send(TCP_FLAG_ACK, sock.snd_una, filled(SOCK_BUFFER_SIZE - 1400));
        ASSERT_EQ(sock.rx_len, SOCK_BUFFER_SIZE);
        if (closing_first) {
            tcp_sock_close(&sock);
            ASSERT_EQ(sock.state, TCP_FINWT1);
        }
        uint32_t rcv = sock.rcv_nxt;
        uint16_t state = sock.state;
        clear();
        deliver(TCP_FLAG_FIN | TCP_FLAG_ACK, peer_seq, sock.snd_una + (closing_first ? 1 : 0),
                filled(20));
        EXPECT_EQ(sock.rcv_nxt, rcv);
        EXPECT_EQ(sock.state, state);
        for (const auto& f : tcp_sent()) EXPECT_EQ(f.ack, rcv);

        // Once the program has read, the peer's resent data and FIN close
        // the connection as usual.
        uint8_t sink[SOCK_BUFFER_SIZE];
        tcp_copy_out(&sock, sink, SOCK_BUFFER_SIZE);
        deliver(TCP_FLAG_FIN | TCP_FLAG_ACK, peer_seq, sock.snd_una + (closing_first ? 1 : 0),
                filled(20));
        EXPECT_EQ(sock.rx_len, 20);
        peer_seq += 20;
        deliver(TCP_FLAG_FIN | TCP_FLAG_ACK, peer_seq, sock.snd_una + (closing_first ? 1 : 0));
        EXPECT_EQ(sock.state, closing_first ? TCP_CLOSED : TCP_LASTACK);
        EXPECT_EQ(sock.rcv_nxt, peer_seq + 1);
        tcp_sock_abort(&sock);
        h.run_ticks(2);
    }
}

TEST_F(TcpTest, AbortSendsResetOnlyWhenConnected) {
    struct Case {
        bool establish;
        bool expect_reset;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.establish);
        peer_seq = PEER_ISN;
        if (c.establish)
            ASSERT_NO_FATAL_FAILURE(establish());
        else
            tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0);
        clear();
        uint32_t seq = sock.snd_una, ack = sock.rcv_nxt;
        tcp_sock_abort(&sock);
        EXPECT_EQ(sock.protocol, 0);
        EXPECT_EQ(sock.state, TCP_CLOSED);
        EXPECT_STREQ(sock.error_text, "TCP_ABORT");
        EXPECT_EQ(tcp_sockets, nullptr);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), c.expect_reset ? 1u : 0u);
        if (c.expect_reset) {
            EXPECT_EQ(sent[0].flags, TCP_FLAG_RST | TCP_FLAG_ACK);
            EXPECT_EQ(sent[0].seq, seq);
            EXPECT_EQ(sent[0].ack, ack);
        }
    }
}

TEST_F(TcpTest, NetPollRetiresClosedSocketOnlyAfterItsDataIsRead) {
    ASSERT_NO_FATAL_FAILURE(establish());
    peer_send(TCP_FLAG_ACK, sock.snd_una, filled(100));
    peer_send(TCP_FLAG_FIN | TCP_FLAG_ACK, sock.snd_una);
    h.run_ticks(5);
    ASSERT_EQ(sock.state, TCP_LASTACK);
    deliver(TCP_FLAG_ACK, peer_seq, sock.snd_una + 1);
    ASSERT_EQ(sock.state, TCP_CLOSED);
    EXPECT_EQ(sock.rx_len, 100);
    EXPECT_EQ(net_poll(&sock), 6);
    EXPECT_EQ(net_poll(&sock), 6);
    uint8_t buffer[100];
    EXPECT_EQ(tcp_copy_out(&sock, buffer, 60), 60);
    EXPECT_EQ(net_poll(&sock), 6);
    EXPECT_EQ(tcp_copy_out(&sock, buffer, 60), 40);
    EXPECT_EQ(net_poll(&sock), 0);
    EXPECT_EQ(tcp_sockets, nullptr);
}

TEST_F(TcpTest, UnlinkKeepsUnreadDataReadable) {
    struct Case {
        int16_t rx_len;
        TcpState state;
        uint16_t protocol;
    };
    const Case cases[] = {
        {10, TCP_ESTAB, 6}, {0, TCP_ESTAB, 0}, {10, TCP_ESTCLOSE, 6}, {10, TCP_LASTACK, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        sock.rx_len = c.rx_len;
        sock.state = c.state;
        tcp_unlink(&sock);
        EXPECT_EQ(sock.protocol, c.protocol);
        EXPECT_EQ(sock.state, TCP_CLOSED);
        EXPECT_EQ(tcp_sockets, nullptr);
    }
}

TEST_F(TcpTest, ReopeningALinkedRecordKeepsItOnTheListOnce) {
    static TcpSocket other;
    tcp_sock_listen(&other, 2301, 0, 0, nullptr, 0);
    tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0);
    tcp_sock_listen(&sock, 2302, 0, 0, nullptr, 0);
    int count = 0;
    for (TcpSocket* s = tcp_sockets; s; s = static_cast<TcpSocket*>(s->next)) count += s == &sock;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(tcp_sockets, &sock);
    EXPECT_EQ(sock.next, &other);
}
