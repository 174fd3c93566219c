// The debug trace: records compared with golden files, the keywords, the
// file's creation and truncation, and secrets masked in the dump. Traffic
// comes from the stack itself where it makes the record (UDP sends, a reset
// for a segment that matched no connection), and otherwise from segments
// handed to the hooks with socket records in known states. The virtual clock
// starts at a fixed tick, so NOW and RTTDIFF are the same on every run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "harness.h"
#include "trace/trace_internal.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records checked by hand, written out here so that ZEPNET_UPDATE_GOLDEN,
// which rewrites the files under golden/, cannot bless a change to them.
// expect_golden compares with these as well as with the file.
const std::map<std::string, std::string> pinned = {
    {"syn_ack_flags.txt",
     // A received segment: the peer's address and port, then the local
     // port (the local address is always written as 0.0.0.0 here).
     "Received:198.51.100.1:40000   0.0.0.0:1025\n"
     // The socket's state, its snd_una and rcv_nxt in hex, and the clock
     // (the harness starts it at 100000).
     "    TCP : SYNSENT  (LSEQ: 0x1000  LACK: 0x2abc) NOW: 100000\n"
     // The segment's flags from the high bit down (ACK 0x10 before SYN
     // 0x02), each followed by a blank; its own SEQ and ACK; a window of
     // 65535 as an unsigned number.
     "    TCP FLAGS : ACK SYN   SEQ : 0x2abc  ACK : 0x1000  WINDOW : 65535\n"
     // Retransmission state: phase 1, SA 16, SD 4, RTO 18; the deadline
     // 18 ticks after the clock (100018) and its distance from now.
     " K_C : 1  VJ_SA : 16  VJ_SD : 4  RTO : 18 RTT : 100018 RTTDIFF : 18 UNHAPPY : 0\n"
     // A blank line ends each record.
     "\n"},
    {"negative_rttdiff.txt",
     // A sent segment, FIN and ACK, with the socket's own numbers.
     "Transmitted:198.51.100.1:110   0.0.0.0:1025\n"
     "    TCP : FINWT1  (LSEQ: 0x1000  LACK: 0x2abc) NOW: 100000\n"
     "    TCP FLAGS : ACK FIN   SEQ : 0x1000  ACK : 0x2abc  WINDOW : 8192\n"
     // The deadline 25 ticks in the past: 99975, a difference of -25
     // written with its sign; the call site 7 closes the line as LINE.
     " K_C : 1  VJ_SA : 16  VJ_SD : 4  RTO : 18 RTT : 99975 RTTDIFF : -25 UNHAPPY : 1 LINE : 7\n"
     "\n"},
    {"udp_only.txt",
     // The datagram sent to the echo port: "UDP PACKET", then its bytes in
     // rows of 16: the offset, each byte in hex followed by a blank (the
     // rest of the 16 places as three blanks each, 7 + 16 x 3 = column
     // 55), then the bytes as text.
     "Transmitted:198.51.100.1:7   0.0.0.0:1600\n"
     "UDP PACKET\n"
     "0000 : 70 69 6e 67                                     ping\n"
     "\n"
     // The answer received; the TCP segment handed to the hook later is
     // not recorded.
     "Received:198.51.100.1:7   0.0.0.0:1600\n"
     "UDP PACKET\n"
     "0000 : 70 6f 6e 67 21                                  pong!\n"
     "\n"},
};

// Compares with tests/unit/trace/golden/<name>; ZEPNET_UPDATE_GOLDEN=1
// rewrites the file instead.
void expect_golden(const std::string& actual, const std::string& name) {
    fs::path golden = fs::path(ZEPNET_SOURCE_DIR) / "tests" / "unit" / "trace" / "golden" / name;
    if (auto hand_checked = pinned.find(name); hand_checked != pinned.end()) {
        EXPECT_EQ(actual, hand_checked->second) << "differs from the hand-checked " << name;
    }
    if (const char* update = std::getenv("ZEPNET_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(actual, read_file(golden.string())) << "differs from " << golden;
}

// Brings the stack up with the trace started first and the given trace
// keywords; the trace file lives in the harness directory.
struct TracedStack {
    Harness harness;
    std::string trace_path;

    explicit TracedStack(const std::string& keywords, bool with_file_keyword = true)
        : harness(config_text(""), FakeDriverOptions{}, 100000, false) {
        trace_path = harness.directory + "/trace.dbg";
        std::string config = config_text(keywords);
        if (with_file_keyword) config += "DEBUG.FILE = " + trace_path + "\n";
        harness.write_file("ZEPNET.CFG", config);
        trace_start();
        net_startup();
        // The peer answers ARP so that UDP sockets can open towards it.
        fake_driver_set_peer(
            [](const FakeFrame& frame) { harness_answer_arp(parse_frame(frame)); });
    }

    static std::string config_text(const std::string& keywords) {
        return "MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n" + keywords;
    }

    std::string trace() const { return read_file(trace_path); }
};

// A connection record in a known state, as the TCP layer would hold it.
TcpSocket connection(uint16_t state) {
    static TcpSocket socket;
    std::memset(&socket, 0, sizeof socket);
    socket.protocol = 6;
    socket.state = state;
    socket.peer_ip = PEER_IP;
    socket.peer_port = 110;
    socket.local_ip = STACK_IP;
    socket.local_port = 1025;
    socket.snd_una = 0x1000;
    socket.rcv_nxt = 0x2abc;
    socket.resend_phase = 1;
    socket.vj_sa = 16;
    socket.vj_sd = 4;
    socket.rto = 18;
    socket.unhappy = 0;
    socket.retx_deadline = deadline_ticks(0) + 18;
    return socket;
}

// Hands a datagram to a hook as the transports do.
void hook(TransportHook h, SockCommon* socket, const Bytes& datagram, uint16_t site = 0) {
    ASSERT_NE(h, nullptr);
    const uint8_t* ip = datagram.data();
    h(socket, ip, ip + (ip[0] & 15) * 4, site, static_cast<uint16_t>(datagram.size()));
}

Bytes segment(uint8_t flags, const Bytes& payload, uint16_t window = 8192,
              uint16_t source_port = 110) {
    TcpOptions options;
    options.window = window;
    return tcp_segment(PEER_IP, STACK_IP, source_port, 1025, 0x2abc, 0x1000, flags, payload, options);
}

}  // namespace

TEST(TraceRecords, PureAckGetsHeaderLines) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = HEADERS\n");
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(hook(receive_hook, &socket, segment(TCP_FLAG_ACK, {})));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "pure_ack_headers.txt"));
}

TEST(TraceRecords, WithoutModeOnlyLabelAndAddress) {
    TracedStack s("DEBUG.PROTO = TCP\n");
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &socket, segment(TCP_FLAG_ACK | TCP_FLAG_PSH, text_bytes("+OK\r\n"))));
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &socket, segment(TCP_FLAG_ACK, {})));  // nothing for this one
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "label_only.txt"));
}

TEST(TraceRecords, EmptySegmentWithoutModeCreatesTheFileOnly) {
    TracedStack s("DEBUG.PROTO = TCP\n");
    EXPECT_FALSE(fs::exists(s.trace_path));
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(hook(receive_hook, &socket, segment(TCP_FLAG_ACK, {})));
    ASSERT_TRUE(fs::exists(s.trace_path));
    EXPECT_EQ(fs::file_size(s.trace_path), 0u);
}

// UDP only: a datagram sent and one received through the stack are
// recorded; a TCP segment is not.
TEST(TraceRecords, UdpOnly) {
    TracedStack s("DEBUG.PROTO = UDP\nDEBUG.MODE = ALL\n");
    UdpSocket socket;
    ASSERT_EQ(udp_sock_open(&socket, 1600, PEER_IP, 7, nullptr), 1);
    sock_write_all(&socket, text_bytes("ping").data(), 4);
    s.harness.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                               udp_datagram(PEER_IP, STACK_IP, 7, 1600, text_bytes("pong!"))));
    s.harness.run_ticks(2, &socket);
    TcpSocket tcp = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &tcp, segment(TCP_FLAG_ACK, text_bytes("not traced"))));
    udp_sock_close(&socket);
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "udp_only.txt"));
}

// 20 bytes of payload: a full row and a short one padded with blanks; 0x41
// shows as A, 0x00 and 0x7F as dots.
TEST(TraceRecords, DumpOfTwentyBytes) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = DUMP\n");
    TcpSocket socket = connection(TCP_ESTAB);
    Bytes payload = text_bytes("Hello, trace!");
    payload.insert(payload.end(), {0x00, 0x7F, 0x41, 0x0D, 0x0A, 0xFF, 0x20});
    ASSERT_EQ(payload.size(), 20u);
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &socket, segment(TCP_FLAG_ACK | TCP_FLAG_PSH, payload)));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "dump_20_bytes.txt"));
}

// SYN and ACK: ACK is listed first. A window of 65535 and a port of 40000
// are written as such.
TEST(TraceRecords, FlagsFromTheHighBitDown) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = HEADERS\n");
    TcpSocket socket = connection(TCP_SYNSENT);
    socket.peer_port = 40000;
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &socket, segment(TCP_FLAG_SYN | TCP_FLAG_ACK, {}, 65535, 40000)));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "syn_ack_flags.txt"));
}

// A retransmission deadline in the past gives a negative RTTDIFF; the call
// site is written as LINE.
TEST(TraceRecords, NegativeRttDiffAndCallSite) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = HEADERS\n");
    TcpSocket socket = connection(TCP_FINWT1);
    socket.retx_deadline = deadline_ticks(0) - 25;
    socket.unhappy = 1;
    Bytes sent = tcp_segment(STACK_IP, PEER_IP, 1025, 110, 0x1000, 0x2abc,
                             TCP_FLAG_FIN | TCP_FLAG_ACK, {});
    ASSERT_NO_FATAL_FAILURE(hook(transmit_hook, &socket, sent, 7));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "negative_rttdiff.txt"));
}

// A segment for a port nobody listens on: the received segment and the
// reset the stack answers with both have no socket.
TEST(TraceRecords, NoSocketLines) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = ALL\n");
    s.harness.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                               tcp_segment(PEER_IP, STACK_IP, 40000, 23, 0x5000, 0, TCP_FLAG_SYN,
                                           text_bytes("hi"))));
    s.harness.run_ticks(2);
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "no_socket.txt"));
}

// Lengths in a received header are not trusted: a UDP length far beyond the
// frame dumps only what arrived, a length below 8 dumps nothing.
TEST(TraceRecords, ClaimedLengthsAreCutToTheDatagram) {
    TracedStack s("DEBUG.PROTO = UDP\nDEBUG.MODE = ALL\n");
    UdpOptions longer;
    longer.length = 1400;
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, nullptr,
             udp_datagram(PEER_IP, STACK_IP, 53, 997, text_bytes("abc"), longer)));
    UdpOptions shorter;
    shorter.length = 3;
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, nullptr,
             udp_datagram(PEER_IP, STACK_IP, 53, 997, text_bytes("abc"), shorter)));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "claimed_lengths.txt"));
}

// Every occurrence of a registered secret shows as stars in both columns,
// also where it runs across a row boundary.
TEST(TraceRecords, SecretIsMasked) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = DUMP\n");
    trace_add_secret("s3cr3t");
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(
        hook(transmit_hook, &socket,
             tcp_segment(STACK_IP, PEER_IP, 1025, 110, 0x1000, 0x2abc, TCP_FLAG_ACK | TCP_FLAG_PSH,
                         text_bytes("USER me\r\nPASS s3cr3t\r\nXs3cr3ts3cr3t"))));
    std::string trace = s.trace();
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(trace.find("73 33 63 72"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expect_golden(trace, "secret_masked.txt"));
}

// A secret split across segments is masked in every part: the stream's
// last bytes are joined to the next segment of the same connection and
// direction, by sequence number. The end of a segment that begins the
// secret is masked at once, since the rest may follow.
struct SplitPiece {
    uint16_t local_port;
    uint32_t offset;          // from the first data byte of the connection
    std::string text;
};

struct SplitCase {
    const char* label;
    std::vector<SplitPiece> pieces;
    const char* shown;        // the character columns of all dump rows, joined
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

std::vector<SplitPiece> split_every(size_t size) {
    const std::string line = "PASS hunter2\r\n";
    std::vector<SplitPiece> pieces;
    for (size_t at = 0; at < line.size(); at += size)
        pieces.push_back({1025, static_cast<uint32_t>(at), line.substr(at, size)});
    return pieces;
}

// The dump rows of a trace read back twice, each joined over the whole
// trace: from the character column, and from the hex column (a masked byte
// read as "*", others as the character column would show them).
void dump_columns(const std::string& trace, std::string& characters, std::string& from_hex) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 55 || line.compare(4, 3, " : ") != 0) continue;
        std::string row = line.substr(55);
        characters += row;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string cell = line.substr(7 + 3 * i, 2);
            if (cell == "**") {
                from_hex += '*';
                continue;
            }
            int byte = std::stoi(cell, nullptr, 16);
            from_hex += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
        }
    }
}

class TraceSplitSecret : public testing::TestWithParam<SplitCase> {};

TEST_P(TraceSplitSecret, EveryPartIsMasked) {
    const SplitCase& c = GetParam();
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = DUMP\n");
    trace_add_secret("hunter2");
    TcpSocket socket = connection(TCP_ESTAB);
    for (const SplitPiece& piece : c.pieces)
        ASSERT_NO_FATAL_FAILURE(
            hook(transmit_hook, &socket,
                 tcp_segment(STACK_IP, PEER_IP, piece.local_port, 110, 0x1000 + piece.offset,
                             0x2abc, TCP_FLAG_ACK | TCP_FLAG_PSH, text_bytes(piece.text))));
    std::string characters, from_hex;
    dump_columns(s.trace(), characters, from_hex);
    EXPECT_EQ(characters, c.shown);
    EXPECT_EQ(from_hex, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, TraceSplitSecret,
    testing::Values(
        SplitCase{"Whole", split_every(14), "PASS *******.."},
        SplitCase{"Every1", split_every(1), "PASS *******.."},
        SplitCase{"Every2", split_every(2), "PASS *******.."},
        SplitCase{"Every3", split_every(3), "PASS *******.."},
        SplitCase{"Every4", split_every(4), "PASS *******.."},
        SplitCase{"Every5", split_every(5), "PASS *******.."},
        SplitCase{"Every6", split_every(6), "PASS *******.."},
        SplitCase{"Every7", split_every(7), "PASS *******.."},
        SplitCase{"Retransmitted",
                  {{1025, 0, "PASS hun"}, {1025, 8, "ter2\r\n"}, {1025, 8, "ter2\r\n"}},
                  "PASS ***"
                  "****.."
                  "****.."},
        SplitCase{"OtherConnectionBetween",
                  {{1025, 0, "PASS hu"}, {1026, 0, "nter2\r\n"}, {1025, 7, "nter2\r\n"}},
                  "PASS **"
                  "nter2.."
                  "*****.."},
        SplitCase{"PortsUsedAgainWithALowerSequence",
                  {{1025, 0, "hello\r\n"}, {1025, 0x90000000u, "PASS hu"},
                   {1025, 0x90000007u, "nter2\r\n"}},
                  "hello.."
                  "PASS **"
                  "*****.."},
        SplitCase{"EndThatOnlyBeginsTheSecret", {{1025, 0, "PASS hu"}, {1025, 7, "man\r\n"}},
                  "PASS **"
                  "man.."}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

TEST(TraceKeywords, LowerCaseWorksLikeUpperCase) {
    TracedStack s("debug.proto = tcp\ndebug.mode = all\n");
    EXPECT_EQ(trace_proto_tcp, 1);
    EXPECT_EQ(trace_proto_udp, 0);
    EXPECT_EQ(trace_mode_headers, 1);
    EXPECT_EQ(trace_mode_dump, 1);
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(
        hook(receive_hook, &socket, segment(TCP_FLAG_ACK | TCP_FLAG_PSH, text_bytes("data"))));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "lower_case_keywords.txt"));
}

TEST(TraceKeywords, LongFileNameIsCut) {
    Harness h("", FakeDriverOptions{}, 100000, false);
    trace_start();
    EXPECT_STREQ(trace_file_name, "ZEPNET.DBG");
    std::string value(200, 'f');
    trace_keyword("DEBUG.FILE", value.c_str());
    EXPECT_EQ(std::string(trace_file_name), value.substr(0, 126));
}

namespace {
std::vector<std::string> chained_names;
int chained(const char* name, const char* value) {
    chained_names.push_back(std::string(name) + "=" + value);
    return 0;
}
}  // namespace

// Keywords the trace does not know reach the hook installed before it.
TEST(TraceKeywords, OtherKeywordsReachTheEarlierHook) {
    Harness h("", FakeDriverOptions{}, 100000, false);
    h.write_file("ZEPNET.CFG", "MY_IP = 198.51.100.2\nmykey = 5\nDEBUG.PROTO = UDP\nOTHER = x\n");
    chained_names.clear();
    config_hook = chained;
    trace_start();
    net_startup();
    EXPECT_EQ(chained_names, (std::vector<std::string>{"MYKEY=5", "OTHER=x"}));
    EXPECT_EQ(trace_proto_udp, 1);
}

// A file left by an earlier run stays as it was until the first record.
TEST(TraceFile, OldFileTruncatedOnlyByTheFirstRecord) {
    TracedStack s("DEBUG.PROTO = TCP\nDEBUG.MODE = HEADERS\n");
    s.harness.write_file("trace.dbg", "old contents\n");
    s.harness.run_ticks(5);
    EXPECT_EQ(s.trace(), "old contents\n");
    TcpSocket socket = connection(TCP_ESTAB);
    ASSERT_NO_FATAL_FAILURE(hook(receive_hook, &socket, segment(TCP_FLAG_ACK, {})));
    ASSERT_NO_FATAL_FAILURE(expect_golden(s.trace(), "truncated_old_file.txt"));
}

TEST(TraceFileDeathTest, UncreatableFileEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TracedStack s("DEBUG.PROTO = TCP\nDEBUG.FILE = /nonexistent-dir/x/trace.dbg\n", false);
            TcpSocket socket = connection(TCP_ESTAB);
            ASSERT_NO_FATAL_FAILURE(
                hook(receive_hook, &socket, segment(TCP_FLAG_ACK, text_bytes("x"))));
            std::_Exit(0);
        },
        testing::ExitedWithCode(3), "");
}
