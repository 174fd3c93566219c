// The socket routines over live connections to a scripted peer on the fake
// driver, with the virtual clock: line and formatted writes, blocking reads
// and writes, addresses, and the three waits with their statuses and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripted_peer.h"

namespace {

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets its own harness, peer and zeroed socket record. Members are built in that order
// and destroyed in reverse, so the destructor body runs while all three exist, and the peer leaves
// the driver before the harness goes.
class LiveSocket : public ::testing::Test {
protected:
    Harness harness;
    ScriptedPeer peer;
    TcpSocket socket{};

    // The record goes away with the fixture: take it off the list first.
    ~LiveSocket() override {
        if (tcp_sock_is_listed(&socket)) tcp_sock_abort(&socket);
    }

    // An ASSERT inside a void helper only ends the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    void connect() { ASSERT_TRUE(connect_to_peer(harness, socket, peer)); }
    void poll_for(unsigned ticks) { harness.run_ticks(ticks, &socket); }
};

// ---------------------------------------------------------------- line writes

// Counts the data segments the peer has seen at each call of the yield
// hook, which sock_write_all makes right after each write and before it
// polls: what a write sent by itself is seen there.
struct WriteWatch {
    // The hook lambda captures nothing, so the watch keeps the peer, the socket and its records in
    // static members. install clears the records left by any earlier test.
    static inline ScriptedPeer* peer;
    static inline TcpSocket* socket;
    static inline std::vector<size_t> data_segments;
    static inline std::vector<int> tx_len;
    static void install(ScriptedPeer& p, TcpSocket& s) {
        peer = &p;
        socket = &s;
        data_segments.clear();
        tx_len.clear();
        sock_set_yield(&s, [] {
            data_segments.push_back(WriteWatch::peer->data_segments().size());
            tx_len.push_back(WriteWatch::socket->tx_len);
        });
    }
};

TEST_F(LiveSocket, PutLineHoldsTextForItsLineEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);  // a quiet connection: everything sent and acknowledged
    sock_set_mode(&socket, MODE_ASCII);
    WriteWatch::install(peer, socket);
    size_t before = peer.data_segments().size();

    // The result counts the text only, not the CR LF.
    EXPECT_EQ(sock_put_line(&socket, "USER x"), 6);

    // Two yield calls mean two writes: the text, then its line end.
    ASSERT_EQ(WriteWatch::data_segments.size(), 2u);
    // At the first yield no new data segment has reached the peer, and the six bytes wait in the
    // send buffer for their line end.
    EXPECT_EQ(WriteWatch::data_segments[0], before) << "the text's own write sent it";
    EXPECT_EQ(WriteWatch::tx_len[0], 6);
    // The hold flag is clear again once the line end has been written.
    EXPECT_EQ(socket.mode & MODE_HOLD_NEXT, 0);
    poll_for(40);
    // After polling, the text and its line end arrive together.
    EXPECT_EQ(as_text(peer.received), "USER x\r\n");
}

TEST_F(LiveSocket, PutLineInBinaryModeAddsNoLineEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    size_t before = peer.segments.size();

    EXPECT_EQ(sock_put_line(&socket, "abc"), 3);
    poll_for(40);

    // Exactly one data segment has been sent since before, carrying the text alone with PSH set.
    auto sent = peer.data_segments(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(as_text(sent[0].data), "abc");
    EXPECT_TRUE(sent[0].flags & TCP_FLAG_PSH);
}

TEST_F(LiveSocket, EmptyLineIsBufferedNotSentByItsWrite) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    sock_set_mode(&socket, MODE_ASCII);
    WriteWatch::install(peer, socket);
    size_t before = peer.data_segments().size();

    // An empty line returns 0 and makes a single write, of the CR LF.
    EXPECT_EQ(sock_put_line(&socket, ""), 0);

    ASSERT_EQ(WriteWatch::data_segments.size(), 1u);
    EXPECT_EQ(WriteWatch::data_segments[0], before) << "the CR LF was sent by its write";
    // At that one yield, the two bytes of the CR LF are buffered but not yet sent.
    EXPECT_EQ(WriteWatch::tx_len[0], 2);
    // The connect-wait timeout test below puts twenty seconds at 364 to 370 ticks, a little over
    // 18 per second, so 5 * 18 is about five seconds of the virtual clock.
    poll_for(5 * 18);  // the connection's timers send it at the latest
    EXPECT_EQ(as_text(peer.received), "\r\n");
}

// A write never waits for the clock: the line leaves, whole, before the
// write returns, and no tick passes (under the virtual clock every idle
// pass of the poll loop would move it on by one).
struct NoTickWrite {
    const char* name;
    uint16_t mode;
    void (*write)(TcpSocket* socket);
    const char* sent;
};

// Each case sets its mode, writes, and names the exact bytes the peer must hold when the write
// returns.
const NoTickWrite NO_TICK_WRITES[] = {
    {"line", MODE_ASCII, [](TcpSocket* s) { sock_put_line(s, "RETR 1"); }, "RETR 1\r\n"},
    {"formatted line", MODE_ASCII, [](TcpSocket* s) { sock_Printf(s, "DELE %d", 12); }, "DELE 12\r\n"},
    {"two lines", MODE_ASCII,
     [](TcpSocket* s) {
         sock_put_line(s, "DELE 1");
         sock_put_line(s, "RETR 2");
     },
     "DELE 1\r\nRETR 2\r\n"},
    {"binary write", 0,
     [](TcpSocket* s) {
         // Binary mode adds no line end, so the raw write carries the CR LF itself, after the push
         // is marked.
         sock_mark_push(s);
         sock_write_all(s, reinterpret_cast<const uint8_t*>("STAT\r\n"), 6);
     },
     "STAT\r\n"},
};

TEST_F(LiveSocket, WritesDoNotWaitForATick) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    for (const NoTickWrite& c : NO_TICK_WRITES) {
        SCOPED_TRACE(c.name);
        sock_set_mode(&socket, c.mode);
        // received is cleared for each case, so each comparison sees only that case's bytes.
        peer.received.clear();
        uint32_t before = host_tick_count();
        c.write(&socket);
        EXPECT_EQ(host_tick_count(), before) << "a tick passed inside the write";
        EXPECT_EQ(as_text(peer.received), c.sent);
        // The pause lets acknowledgements come back, so the next case starts on a quiet
        // connection.
        poll_for(40);
    }
}

// The close that follows a last command goes out with no tick passing:
// the command, its acknowledgement, then the FIN. The command may have
// left with its own write, or still wait unsent in the send buffer.
struct LastCommand {
    const char* name;
    void (*write)(TcpSocket* socket);
    bool peer_acks_fin = true;  // false: nothing arrives after the FIN
};

const LastCommand LAST_COMMANDS[] = {
    {"SentLine", [](TcpSocket* s) { sock_put_line(s, "QUIT"); }},
    {"UnsentData",
     [](TcpSocket* s) {
         // The close itself must then send the buffered command ahead of its FIN.
         s->mode |= MODE_HOLD_NEXT;  // the write only buffers
         sock_write_all(s, reinterpret_cast<const uint8_t*>("QUIT\r\n"), 6);
     }},
    {"SilentPeer", [](TcpSocket* s) { sock_put_line(s, "QUIT"); }, false},
};

void PrintTo(const LastCommand& command, std::ostream* out) { *out << command.name; }

class LastCommandClose : public LiveSocket, public ::testing::WithParamInterface<LastCommand> {};

TEST_P(LastCommandClose, LeavesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    sock_set_mode(&socket, MODE_ASCII);
    // This is set before the write. With ack_fin false, the peer still records the FIN, because
    // stack_fin_seen is set before ack_fin is checked, but it answers nothing.
    peer.ack_fin = GetParam().peer_acks_fin;
    uint32_t before = host_tick_count();
    GetParam().write(&socket);
    sock_start_close(&socket);
    EXPECT_EQ(host_tick_count(), before) << "a tick passed before the close";
    EXPECT_EQ(as_text(peer.received), "QUIT\r\n");
    // All three checks come straight after sock_start_close, with no poll in between.
    EXPECT_TRUE(peer.stack_fin_seen) << "the FIN waits for a tick";
}

INSTANTIATE_TEST_SUITE_P(Commands, LastCommandClose, ::testing::ValuesIn(LAST_COMMANDS),
                         [](const ::testing::TestParamInfo<LastCommand>& info) {
                             return std::string(info.param.name);
                         });

TEST(LiveUdp, PutLineSendsTextAndLineEndAsTwoDatagrams) {
    Harness harness;
    ScriptedPeer peer;
    peer.install();
    static UdpSocket socket;
    ASSERT_EQ(udp_sock_open(&socket, 4000, PEER_IP, 4001, nullptr), 1);
    sock_set_mode(&socket, MODE_ASCII);
    // Earlier frames are cleared, so only the frames of this put_line are counted.
    harness.clear_sent();

    EXPECT_EQ(sock_put_line(&socket, "hello"), 5);

    std::vector<std::string> datagrams;
    // Protocol 17 is UDP. The text and the line end leave as separate datagrams, in that order.
    for (const auto& frame : harness.sent())
        if (frame.protocol == 17) datagrams.push_back(as_text(frame.data));
    EXPECT_EQ(datagrams, (std::vector<std::string>{"hello", "\r\n"}));
}

// ---------------------------------------------------------------- sock_Printf

TEST_F(LiveSocket, PrintfSendsTwoThousandFortyEightCharacters) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Exactly SOCK_PRINTF_SIZE characters are accepted, returned in full, and produce no overrun
    // message.
    const std::string text(SOCK_PRINTF_SIZE, 'p');

    EXPECT_EQ(sock_Printf(&socket, "%s", text.c_str()), SOCK_PRINTF_SIZE);
    poll_for(5 * 18);

    EXPECT_EQ(as_text(peer.received), text);
    EXPECT_EQ(harness.console().find("overrun"), std::string::npos);
}

TEST_F(LiveSocket, PrintfRefusesOneCharacterMore) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string text(SOCK_PRINTF_SIZE, 'p');
    size_t before = peer.segments.size();

    // One character more makes the call return 0; it buffers and sends nothing and writes an error
    // line to the console.
    EXPECT_EQ(sock_Printf(&socket, "%s!", text.c_str()), 0);
    poll_for(40);

    EXPECT_TRUE(peer.data_segments(before).empty());
    EXPECT_EQ(socket.tx_len, 0);
    EXPECT_NE(harness.console().find("ERROR: tcp sock_Printf overrun\n\r"), std::string::npos);
}

// ---------------------------------------------------------------- blocking reads and writes

TEST_F(LiveSocket, ReadAllReturnsWhatCameBeforeThePeerClosed) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The data and the FIN are both injected before the read starts, so the read runs into the
    // close.
    peer.send_text("sixsix");
    peer.send_fin();
    uint8_t buffer[16];
    std::memset(buffer, '#', sizeof buffer);

    EXPECT_EQ(sock_read_all(&socket, buffer, 10), 6);
    // The seventh byte is still '#', so nothing was written past the six that arrived.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "sixsix#");
    // The record ends with protocol 0, after the peer's close.
    EXPECT_EQ(socket.protocol, 0);
}

TEST_F(LiveSocket, ReadByteGivesUnsignedByteThenMinusOneAfterClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send(TCP_FLAG_ACK, Bytes{0xFF});
    peer.send_fin();

    // 0xFF comes back as 255, so it cannot be mistaken for the -1 of end of data.
    EXPECT_EQ(sock_read_byte(&socket), 255);
    EXPECT_EQ(sock_read_byte(&socket), -1);
}

// A write that cannot finish once the connection has left ESTAB ends at
// once with 0 rather than polling until the connection is gone.
// Here the program itself starts the close from its yield hook while the
// peer acknowledges nothing: the connection takes no more data.
TEST_F(LiveSocket, WriteAllEndsWhenConnectionStopsTakingData) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // With no acknowledgements the 4000 bytes cannot all leave, so the write keeps polling and
    // calling its yield hook.
    peer.ack_data = false;  // the send buffer stays full
    static uint8_t data[4000];
    std::memset(data, 'w', sizeof data);
    static TcpSocket* closing;
    static int passes;
    closing = &socket;
    passes = 0;
    // The hook starts the close on its twentieth call, and the write must give up within 40
    // further passes.
    sock_set_yield(&socket, [] {
        if (++passes == 20) sock_start_close(closing);
    });

    EXPECT_EQ(sock_write_all(&socket, data, sizeof data), 0);
    EXPECT_GE(passes, 20);
    EXPECT_LT(passes, 60);
    // A protocol of 6 shows the write returned while the connection still lives, in a state past
    // ESTAB.
    EXPECT_EQ(socket.protocol, 6) << "the write waited for the connection to die";
    EXPECT_GT(socket.state, TCP_ESTAB);
}

// The peer's FIN in the middle of a long write does not cut it off: only
// the peer has closed, the write goes on, every byte arrives, and our own
// FIN follows the last of them.
TEST_F(LiveSocket, PeerFinDuringAWriteLetsItFinish) {
    ASSERT_NO_FATAL_FAILURE(connect());
    static uint8_t data[6000];
    // The i / 251 term shifts the values every 251 bytes, so the pattern does not repeat every 256
    // bytes and a shifted or doubled chunk would not compare equal.
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    static ScriptedPeer* closing_peer;
    static int passes;
    closing_peer = &peer;
    passes = 0;
    sock_set_yield(&socket, [] {
        // The peer's FIN goes out on the second yield, while the write is still under way.
        if (++passes == 2) closing_peer->send_fin();
    });

    EXPECT_EQ(sock_write_all(&socket, data, sizeof data), 6000);
    EXPECT_GE(passes, 2);
    // This allows up to 600 single ticks for the stack's own FIN, which must follow the last data
    // byte.
    for (int i = 0; i < 600 && !peer.stack_fin_seen; ++i) poll_for(1);
    EXPECT_EQ(peer.received, Bytes(data, data + sizeof data));
    EXPECT_TRUE(peer.stack_fin_seen);
    poll_for(40);
    // Once the peer acknowledges that FIN, both sides have closed and the record reads "Connection
    // closed".
    EXPECT_EQ(socket.state, TCP_CLOSED);
    EXPECT_STREQ(socket.error_text, "Connection closed");
}

// The peer's acknowledgements reset the flags of the connection between
// two chunks of a long write; the push flag marked before the write must
// still ride on the chunk queued after them, and only then.
class PushCarry : public LiveSocket, public ::testing::WithParamInterface<bool> {};

TEST_P(PushCarry, SecondChunkCarriesPushFlagOnlyWhenMarked) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    static uint8_t data[3000];
    std::memset(data, 'q', sizeof data);
    // Segments seen so far are skipped when looking for this write's data.
    size_t before = peer.segments.size();
    if (GetParam()) sock_mark_push(&socket);

    EXPECT_EQ(sock_write_all(&socket, data, sizeof data), 3000);
    poll_for(5 * 18);

    EXPECT_EQ(peer.received.size(), 3000u);
    auto sent = peer.data_segments(before);
    ASSERT_FALSE(sent.empty());
    const uint32_t base = sent[0].seq;
    const uint32_t second_chunk = SOCK_BUFFER_SIZE;  // the first chunk filled the send buffer
    bool found = false;
    for (const auto& segment : sent) {
        // A segment covers the offsets from seq - base up to, but not including, seq - base + its
        // length. The one holding offset second_chunk carries the first byte of the second chunk;
        // for instance, a segment at offset 1000 with 1200 bytes covers 1000 to 2199.
        if (segment.seq - base <= second_chunk &&
            second_chunk < segment.seq - base + segment.data.size()) {
            found = true;
            // That segment must carry PSH exactly when the push was marked.
            EXPECT_EQ((segment.flags & TCP_FLAG_PSH) != 0, GetParam());
            break;
        }
    }
    EXPECT_TRUE(found);
}

// Runs the test with the push both marked and unmarked.
INSTANTIATE_TEST_SUITE_P(Marked, PushCarry, ::testing::Bool());

TEST_F(LiveSocket, SendFromCallerSendsTheLentBufferWithoutCopying) {
    ASSERT_NO_FATAL_FAILURE(connect());
    poll_for(40);
    static uint8_t lent[300];
    for (size_t i = 0; i < sizeof lent; ++i) lent[i] = static_cast<uint8_t>(i);

    // A negative length is refused with 0.
    EXPECT_EQ(sock_send_from_caller(&socket, lent, -1), 0);
    EXPECT_EQ(sock_send_from_caller(&socket, lent, sizeof lent), 300);
    // The socket keeps a pointer to the caller's own buffer.
    EXPECT_EQ(socket.caller_tx_data, lent);
    // Some of the data left during the call itself.
    EXPECT_FALSE(peer.data_segments().empty()) << "nothing was sent at once";
    poll_for(5 * 18);

    EXPECT_EQ(peer.received, Bytes(lent, lent + sizeof lent));
    // Once the peer has all 300 bytes, nothing of the lent buffer remains to send.
    EXPECT_EQ(socket.caller_tx_len, 0);
    EXPECT_EQ(socket.tx_store[0], 0) << "the data was copied into the send storage";
}

// ---------------------------------------------------------------- addresses

TEST(LiveAddress, ListeningSocketHasNoAddressYet) {
    Harness harness;
    static TcpSocket socket;
    // A socket listening on port 23 with no remote end knows neither address yet, so both calls
    // return -1 and set the length to 0.
    ASSERT_EQ(tcp_sock_listen(&socket, 23, 0, 0, nullptr, 0), 1);
    uint8_t record[14];
    int length = 14;
    EXPECT_EQ(sock_peer_address(&socket, record, &length), -1);
    EXPECT_EQ(length, 0);
    length = 14;
    EXPECT_EQ(sock_local_address(&socket, record, &length), -1);
    EXPECT_EQ(length, 0);
}

TEST_F(LiveSocket, ConnectedSocketGivesFourteenByteRecords) {
    ASSERT_NO_FATAL_FAILURE(connect());
    SockAddressRecord record;
    // The 0xEE fill shows any byte the call leaves unwritten, and a length of 100 is cut down to
    // the record's 14 bytes.
    std::memset(&record, 0xEE, sizeof record);
    int length = 100;

    EXPECT_EQ(sock_peer_address(&socket, &record, &length), 0);
    EXPECT_EQ(length, 14);
    EXPECT_EQ(record.zero, 0);
    EXPECT_EQ(record.port, peer.port);
    EXPECT_EQ(record.address, PEER_IP);
    for (uint8_t byte : record.padding) EXPECT_EQ(byte, 0);

    // A null length pointer is accepted.
    EXPECT_EQ(sock_local_address(&socket, &record, nullptr), 0);
    EXPECT_EQ(record.port, peer.stack_port);
    EXPECT_EQ(record.address, STACK_IP);

    uint8_t part[14];
    std::memset(part, 0xEE, sizeof part);
    length = 4;
    EXPECT_EQ(sock_peer_address(&socket, part, &length), 0);
    EXPECT_EQ(length, 4);
    // With length 4, only the first four bytes are copied and the length stays 4.
    EXPECT_EQ(part[4], 0xEE) << "copied more than the length asked for";
}

// ---------------------------------------------------------------- sock_wait_connected

TEST_F(LiveSocket, ConnectedWaitReportsRefusal) {
    // The peer answers the SYN with RST. The wait then reports WAIT_FAILED both as its result and
    // through status.
    peer.on_syn = ScriptedPeer::OnSyn::refuse;
    peer.install();
    ASSERT_EQ(tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr), 1);
    int status = 99;

    EXPECT_EQ(sock_wait_connected(&socket, 20, nullptr, &status), WAIT_FAILED);
    EXPECT_EQ(status, WAIT_FAILED);
    ASSERT_NE(sock_error_text(&socket), nullptr);
    EXPECT_STREQ(sock_error_text(&socket), "Remote reset connection");
}

TEST_F(LiveSocket, ConnectedWaitNamesASilentDeath) {
    peer.on_syn = ScriptedPeer::OnSyn::ignore;
    peer.install();
    ASSERT_EQ(tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr), 1);
    // Taken off the list without a reason, as no TCP event would do.
    auto drop_silently = [](SockCommon* s) {
        tcp_unlink(static_cast<TcpSocket*>(s));
        return 0;
    };

    // The check unlinks the socket and returns 0, so the wait finds the socket gone with no error
    // text and names the failure itself.
    EXPECT_EQ(sock_wait_connected(&socket, 20, drop_silently, nullptr), WAIT_FAILED);
    EXPECT_STREQ(sock_error_text(&socket), "Host refused connection");
}

TEST_F(LiveSocket, ConnectedWaitTimesOutAfterTwentySeconds) {
    // The SYN goes unanswered, so only the twenty-second limit ends this wait.
    peer.on_syn = ScriptedPeer::OnSyn::ignore;
    peer.install();
    ASSERT_EQ(tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr), 1);
    uint32_t start = host_tick_count();
    int status = 0;

    EXPECT_EQ(sock_wait_connected(&socket, 20, nullptr, &status), WAIT_FAILED);
    uint32_t elapsed = host_tick_count() - start;
    EXPECT_EQ(status, WAIT_FAILED);
    // The wait ends inside the tick window of twenty seconds, neither earlier nor later.
    EXPECT_GE(elapsed, 364u);
    EXPECT_LE(elapsed, 370u);
    EXPECT_STREQ(sock_error_text(&socket), "Open timed out");
}

TEST_F(LiveSocket, ConnectedWaitEndsWithCheckResult) {
    peer.on_syn = ScriptedPeer::OnSyn::ignore;
    peer.install();
    ASSERT_EQ(tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr), 1);
    int status = 0;

    // A nonzero result from the check ends the wait: it is returned and stored in status, and no
    // error text is set.
    EXPECT_EQ(sock_wait_connected(&socket, 0, [](SockCommon*) { return 7; }, &status), 7);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(socket.error_text, nullptr);
}

TEST_F(LiveSocket, ConnectedWaitSucceedsWithoutPollingWhenEstablished) {
    ASSERT_NO_FATAL_FAILURE(connect());
    static int checks;
    checks = 0;
    // On an already established socket, WAIT_DONE comes back without the check being called once.
    EXPECT_EQ(sock_wait_connected(&socket, 20, [](SockCommon*) { return ++checks, 0; }, nullptr),
              WAIT_DONE);
    EXPECT_EQ(checks, 0);
}

TEST(LiveUdp, ConnectedWaitEndsAfterOnePass) {
    Harness harness;
    static UdpSocket socket;
    ASSERT_EQ(udp_sock_open(&socket, 4000, 0, 0, nullptr), 1);
    static int yields;
    yields = 0;
    sock_set_yield(&socket, [] { ++yields; });

    // For UDP, the wait makes a single yield pass and reports WAIT_DONE.
    EXPECT_EQ(sock_wait_connected(&socket, 20, nullptr, nullptr), WAIT_DONE);
    EXPECT_EQ(yields, 1);
}

// ---------------------------------------------------------------- sock_wait_readable

TEST_F(LiveSocket, ReadableWaitsForCarriageReturnInLineMode) {
    ASSERT_NO_FATAL_FAILURE(connect());
    sock_set_mode(&socket, MODE_ASCII);
    // "abc" arrives without a line end, so in line mode it is not yet readable.
    peer.send_text("abc");
    static ScriptedPeer* sender;
    static int passes;
    sender = &peer;
    passes = 0;
    auto finish_line_later = [](SockCommon*) {
        // The check runs on each pass of the wait, and on the thirtieth it completes the line.
        if (++passes == 30) sender->send_text("\r\n");
        return 0;
    };

    EXPECT_EQ(sock_wait_readable(&socket, 20, finish_line_later, nullptr), WAIT_DONE);
    EXPECT_GE(passes, 30) << "ready before the carriage return came";
    char line[16];
    // The line is then taken without its CR LF.
    EXPECT_EQ(sock_get_line(&socket, line, sizeof line), 3);
    EXPECT_STREQ(line, "abc");
}

TEST_F(LiveSocket, ReadableReportsPeerClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The peer's FIN ends the wait with WAIT_CLOSED, and the error text is not the timeout's.
    peer.send_fin();
    int status = 99;

    EXPECT_EQ(sock_wait_readable(&socket, 20, nullptr, &status), WAIT_CLOSED);
    EXPECT_EQ(status, WAIT_CLOSED);
    EXPECT_EQ(socket.protocol, 0);
    EXPECT_STRNE(socket.error_text, "Connection timed out");
}

TEST_F(LiveSocket, ReadableTimesOutAndStartsClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    int status = 0;

    // Two seconds with no data give WAIT_FAILED and the timeout text, and a FIN is sent to the
    // peer.
    EXPECT_EQ(sock_wait_readable(&socket, 2, nullptr, &status), WAIT_FAILED);
    EXPECT_EQ(status, WAIT_FAILED);
    EXPECT_STREQ(sock_error_text(&socket), "Connection timed out");
    EXPECT_TRUE(peer.stack_fin_seen) << "no orderly close was started";
}

// ---------------------------------------------------------------- sock_wait_finished

TEST_F(LiveSocket, FinishedDiscardsUnreadDataAndReportsClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send_text("unread data");
    // Five ticks bring the text into the receive buffer, which the finishing wait must then empty.
    poll_for(5);
    ASSERT_GT(socket.rx_len, 0);
    sock_start_close(&socket);
    int status = 99;

    EXPECT_EQ(sock_wait_finished(&socket, 20, nullptr, &status), WAIT_CLOSED);
    EXPECT_EQ(status, WAIT_CLOSED);
    EXPECT_EQ(socket.rx_len, 0);
    EXPECT_EQ(socket.protocol, 0);
}

TEST_F(LiveSocket, FinishedAbortsWhenTheCloseTakesTooLong) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The peer never acknowledges the FIN, so after two seconds the wait aborts the connection
    // with a reset.
    peer.ack_fin = false;
    sock_start_close(&socket);
    // Only segments that come after the close started are searched for the RST.
    size_t before = peer.segments.size();

    EXPECT_EQ(sock_wait_finished(&socket, 2, nullptr, nullptr), WAIT_FAILED);
    EXPECT_STREQ(sock_error_text(&socket), "Connection timed out");
    EXPECT_EQ(socket.protocol, 0);
    bool reset = false;
    for (size_t i = before; i < peer.segments.size(); ++i)
        reset = reset || (peer.segments[i].flags & TCP_FLAG_RST);
    EXPECT_TRUE(reset);
}

TEST(LiveUdp, FinishedReturnsAtOnceLeavingStatusAlone) {
    Harness harness;
    static UdpSocket socket;
    ASSERT_EQ(udp_sock_open(&socket, 4000, 0, 0, nullptr), 1);
    int status = 42;

    // A UDP socket reports WAIT_CLOSED and leaves status at 42.
    EXPECT_EQ(sock_wait_finished(&socket, 20, nullptr, &status), WAIT_CLOSED);
    EXPECT_EQ(status, 42);
}

// ---------------------------------------------------------------- Ctrl-Break reaches every wait

// With an interruptible wait marked, a pending break only sets break_seen;
// that it is set shows the wait made its keyboard-status call.
class WaitDeliversBreak : public ::testing::TestWithParam<int> {};

TEST_P(WaitDeliversBreak, OnItsFirstPass) {
    Harness harness;
    ScriptedPeer peer;
    // The SYN is ignored, so the socket stays short of ESTAB and each wait goes on to poll.
    peer.on_syn = ScriptedPeer::OnSyn::ignore;
    peer.install();
    static TcpSocket socket;
    ASSERT_EQ(tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr), 1);
    break_interrupts_wait = 1;
    break_seen = 0;
    // The break is pending before the wait starts. The check returns 7 on the first pass, so only
    // that pass can have seen the break.
    host_raise_break();
    auto stop = [](SockCommon*) { return 7; };

    int result = 0;
    switch (GetParam()) {
        case 0: result = sock_wait_connected(&socket, 0, stop, nullptr); break;
        case 1: result = sock_wait_readable(&socket, 0, stop, nullptr); break;
        default: result = sock_wait_finished(&socket, 0, stop, nullptr); break;
    }
    EXPECT_EQ(result, 7);
    EXPECT_EQ(break_seen, 1);
}

std::string wait_name(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Connected", "Readable", "Finished"};
    // Parameters 0, 1 and 2 index these names.
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitDeliversBreak, ::testing::Values(0, 1, 2), wait_name);

}  // namespace
