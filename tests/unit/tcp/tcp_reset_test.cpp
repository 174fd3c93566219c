// Resets: answers to segments for no connection (with their rate limit),
// and which received resets end a connection.
#include "tcp_fixture.h"

// A segment without ACK is answered with RST|ACK, sequence 0, acknowledging
// everything it occupied (SYN and FIN count one each); one with ACK gets a
// bare RST at the number it acknowledged.
TEST_F(TcpTest, ResetAnswersSegmentForNoConnection) {
    struct Case {
        uint8_t flags;
        size_t data;
        uint8_t reset_flags;
        uint32_t seq, ack;
    };
    // S and A are the stray segment's sequence and acknowledgement numbers; the expected ack is S
    // plus the data length plus one each for SYN and FIN, so SYN|FIN with 10 bytes gives S + 10 +
    // 2 = S + 12.
    const uint32_t S = 0x2000, A = 0x9000;
    const Case cases[] = {
        {TCP_FLAG_SYN, 0, TCP_FLAG_RST | TCP_FLAG_ACK, 0, S + 1},
        {TCP_FLAG_SYN | TCP_FLAG_FIN, 10, TCP_FLAG_RST | TCP_FLAG_ACK, 0, S + 12},
        {TCP_FLAG_FIN, 0, TCP_FLAG_RST | TCP_FLAG_ACK, 0, S + 1},
        {0, 25, TCP_FLAG_RST | TCP_FLAG_ACK, 0, S + 25},
        {TCP_FLAG_ACK, 0, TCP_FLAG_RST, A, 0},
        {TCP_FLAG_SYN | TCP_FLAG_ACK, 5, TCP_FLAG_RST, A, 0},
    };
    for (const Case& c : cases) {
        // The flags are widened to int so the trace prints a number rather than a uint8_t
        // character.
        SCOPED_TRACE(int(c.flags));
        clear();
        IpOptions ip;
        ip.tos = 0x08;
        // Port 9999 has no socket, and the tos of 0x08 set here must come back in the reset.
        deliver(c.flags, S, A, filled(c.data), TcpOptions{}, 9999, ip);
        auto sent = tcp_sent();
        ASSERT_EQ(sent.size(), 1u);
        const ParsedFrame& r = sent[0];
        EXPECT_EQ(r.flags, c.reset_flags);
        EXPECT_EQ(r.seq, c.seq);
        EXPECT_EQ(r.ack, c.ack);
        // 40 is a 20-byte IP header plus a 20-byte TCP header: the reset carries no options and no
        // data.
        EXPECT_EQ(r.total_length, 40);
        EXPECT_EQ(r.window, 0);
        EXPECT_EQ(r.tos, 0x08);
        EXPECT_EQ(r.source_port, 9999);
        EXPECT_EQ(r.destination_port, PEER_PORT);
        EXPECT_EQ(r.ip_source, STACK_IP);
        EXPECT_EQ(r.ip_destination, PEER_IP);
        EXPECT_TRUE(r.ip_checksum_ok);
        EXPECT_TRUE(r.transport_checksum_ok);
        EXPECT_EQ(0, memcmp(r.destination.b, PEER_MAC.b, 6));
        // A reset just went out, and a second one inside the next two ticks would be suppressed,
        // as the next test shows.
        h.run_ticks(2);  // past the rate limit
    }
}

// A stray RST draws no reset at all; after that, the SYNs go to different ports with no socket, so
// the limit is shared across ports.
TEST_F(TcpTest, ResetIsNeverAnsweredAndResetsAreRateLimited) {
    deliver(TCP_FLAG_RST, 1, 0, {}, TcpOptions{}, 9999);
    EXPECT_TRUE(tcp_sent().empty());

    h.run_ticks(2);
    clear();
    deliver(TCP_FLAG_SYN, 1, 0, {}, TcpOptions{}, 9999);
    // Same tick as the answered SYN above, so it is counted out by the rate limit.
    deliver(TCP_FLAG_SYN, 2, 0, {}, TcpOptions{}, 9998);  // same tick
    EXPECT_EQ(tcp_sent().size(), 1u);
    host_clock_advance(1);
    deliver(TCP_FLAG_SYN, 3, 0, {}, TcpOptions{}, 9997);  // one tick later
    EXPECT_EQ(tcp_sent().size(), 1u);
    host_clock_advance(1);
    // Two ticks after the first answer, the limit has passed and a second reset goes out.
    deliver(TCP_FLAG_SYN, 4, 0, {}, TcpOptions{}, 9996);  // two ticks later
    EXPECT_EQ(tcp_sent().size(), 2u);
}

TEST_F(TcpTest, SegmentForAnotherAddressIsDropped) {
    // The destination is STACK_IP + 1, so even a SYN that would otherwise draw RST|ACK is dropped
    // without any answer.
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                       tcp_segment(PEER_IP, STACK_IP + 1, PEER_PORT, 9999, 1, 0, TCP_FLAG_SYN, {})));
    net_poll(nullptr);
    EXPECT_TRUE(tcp_sent().empty());
}

// In a synchronised state a reset is taken only when its sequence number
// lies in [rcv_nxt, rcv_nxt + free space), or is rcv_nxt exactly when the
// receive buffer is full.
TEST_F(TcpTest, ResetTakenOnlyInsideTheReceiveWindow) {
    struct Case {
        int16_t buffered;
        int32_t offset;
        bool taken;
    };
    // With nothing buffered the free space is 2048, so offsets 0 to 2047 are taken and 2048 is
    // not; with 48 buffered the limit drops to 2000; with a full buffer only offset 0 is taken.
    const Case cases[] = {
        {0, 0, true},       {0, 2047, true},   {0, 2048, false}, {0, -1, false},
        {48, 1999, true},   {48, 2000, false}, {2048, 0, true},  {2048, 1, false},
        {0, 0x40000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffered << " " << c.offset);
        peer_seq = PEER_ISN;
        ASSERT_NO_FATAL_FAILURE(establish());
        // Writing rx_len directly shrinks the free space without any data arriving.
        sock.rx_len = c.buffered;
        deliver(TCP_FLAG_RST, sock.rcv_nxt + static_cast<uint32_t>(c.offset), 0);
        if (c.taken) {
            EXPECT_EQ(sock.protocol, 0);
            EXPECT_EQ(sock.rx_len, 0);
            EXPECT_EQ(sock.state, TCP_CLOSED);
            EXPECT_STREQ(sock.error_text, "Remote reset connection");
            // A taken reset also removes the socket from tcp_sockets, leaving the list empty.
            EXPECT_EQ(tcp_sockets, nullptr);
        } else {
            EXPECT_EQ(sock.protocol, 6);
            EXPECT_EQ(sock.state, TCP_ESTAB);
            EXPECT_EQ(sock.rx_len, c.buffered);
            EXPECT_EQ(sock.error_text, nullptr);
            tcp_sock_abort(&sock);
        }
    }
}

// In SYNSENT only a reset whose ACK acknowledges our SYN is taken.
TEST_F(TcpTest, ResetInSynSentNeedsAnAckOfOurSyn) {
    struct Case {
        uint8_t flags;
        int32_t ack_offset;  // from our ISN
        bool taken;
    };
    // Only ack = ISN + 1 acknowledges our SYN; one short or one past it, or a reset without ACK,
    // leaves SYNSENT as it was.
    const Case cases[] = {
        {TCP_FLAG_RST | TCP_FLAG_ACK, 1, true},
        {TCP_FLAG_RST | TCP_FLAG_ACK, 0, false},
        {TCP_FLAG_RST | TCP_FLAG_ACK, 2, false},
        {TCP_FLAG_RST, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flags) << " " << c.ack_offset);
        ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
        clear();
        deliver(c.flags, 0, sock.snd_una + static_cast<uint32_t>(c.ack_offset));
        // Whether taken or not, a reset never draws an answer.
        EXPECT_TRUE(tcp_sent().empty());
        if (c.taken) {
            EXPECT_EQ(sock.protocol, 0);
            EXPECT_STREQ(sock.error_text, "Remote reset connection");
        } else {
            EXPECT_EQ(sock.protocol, 6);
            EXPECT_EQ(sock.state, TCP_SYNSENT);
            tcp_sock_abort(&sock);
        }
    }
}

TEST_F(TcpTest, ResetToListenerIsDropped) {
    tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0);
    // Even with SYN set, a reset sent to a listener changes nothing.
    deliver(TCP_FLAG_RST | TCP_FLAG_SYN, 0, 0, {}, TcpOptions{}, 2300);
    EXPECT_EQ(sock.protocol, 6);
    EXPECT_EQ(sock.state, TCP_LISTEN);
    EXPECT_EQ(tcp_sockets, &sock);
}

TEST_F(TcpTest, ResetInSynRecWithinWindowIsTaken) {
    tcp_sock_listen(&sock, 2300, 0, 0, nullptr, 0);
    deliver(TCP_FLAG_SYN, PEER_ISN, 0, {}, TcpOptions{}, 2300);
    ASSERT_EQ(sock.state, TCP_SYNREC);
    // PEER_ISN + 5000 lies beyond the receive window after the peer's SYN, so this reset is
    // ignored.
    deliver(TCP_FLAG_RST, PEER_ISN + 5000, 0, {}, TcpOptions{}, 2300);
    EXPECT_EQ(sock.protocol, 6);
    // PEER_ISN + 1 is rcv_nxt once the SYN has been consumed, so this reset ends the half-open
    // connection.
    deliver(TCP_FLAG_RST, PEER_ISN + 1, 0, {}, TcpOptions{}, 2300);
    EXPECT_EQ(sock.protocol, 0);
    EXPECT_STREQ(sock.error_text, "Remote reset connection");
}
