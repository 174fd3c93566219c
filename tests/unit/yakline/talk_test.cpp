// yakline's calling, answering and talking over the fake driver, against a
// scripted TCP peer at PEER_IP. The screen stays closed (its calls then do
// nothing); keys come from a script through key_source, and the lines the
// message area would show are collected through line_shown.
//
// The program's routines end it with exit(), so each run happens in a
// child process (EXPECT_EXIT); the child writes what the peer received and
// what was shown into files that the test then reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../programs/yakline/yakline.h"
#include "harness.h"

namespace {

constexpr uint16_t PEER_PORT = 1031;

// A talk peer. It answers ARP, accepts the stack's call on port 23 or calls
// the stack from PEER_PORT, acknowledges every segment, collects the lines
// it receives (and "FIN" when the stack closes; it then closes too), and
// sends each step's text once it has received `after` lines.
struct TalkPeer {
    struct Step {
        size_t after;
        std::string text;   // sent as it is (line ends included)
        bool close;         // then FIN
    };
    bool calls = false;
    std::vector<Step> steps;
    std::vector<std::string> received;

    uint16_t stack_port = 0;
    uint16_t own_port = TALK_PORT;
    uint32_t next_seq = 500000;
    uint32_t expected = 0;
    std::string incoming;
    size_t next_step = 0;
    bool fin_sent = false;
    uint16_t ident_count = 0;

    void send(uint8_t flags, const std::string& data = {}) {
        TcpOptions options;
        options.window = 4096;
        IpOptions ip;
        ++ident_count;
        ip.ident = static_cast<uint16_t>((ident_count << 8) | (ident_count >> 8));
        fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                     tcp_segment(PEER_IP, STACK_IP, own_port, stack_port, next_seq, expected,
                                                 flags, text_bytes(data), options, ip)));
        next_seq += static_cast<uint32_t>(data.size());
        if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN)) next_seq += 1;
    }

    // Sends the steps that are due; true when something went.
    bool run_steps() {
        bool sent = false;
        while (next_step < steps.size() && steps[next_step].after <= received.size() && !fin_sent) {
            const Step& step = steps[next_step++];
            if (!step.text.empty()) send(TCP_FLAG_ACK | TCP_FLAG_PSH, step.text);
            if (step.close) {
                send(TCP_FLAG_FIN | TCP_FLAG_ACK);
                fin_sent = true;
            }
            sent = true;
        }
        return sent;
    }

    void start() {
        if (!calls) return;
        own_port = PEER_PORT;
        stack_port = TALK_PORT;
        send(TCP_FLAG_SYN);
    }

    void take(const FakeFrame& raw) {
        ParsedFrame frame = parse_frame(raw);
        if (!frame.ok || harness_answer_arp(frame)) return;
        if (frame.type != 0x0800 || frame.protocol != 6 || frame.ip_destination != PEER_IP) return;
        if (frame.flags & TCP_FLAG_RST) {
            received.push_back("RST");
            return;
        }
        if (frame.flags & TCP_FLAG_SYN) {
            expected = frame.seq + 1;
            if (calls) {
                send(TCP_FLAG_ACK);
            } else {
                stack_port = frame.source_port;
                send(TCP_FLAG_SYN | TCP_FLAG_ACK);
            }
            run_steps();
            return;
        }
        bool acknowledge = false;
        if (!frame.data.empty() && frame.seq == expected) {
            acknowledge = true;
            expected += static_cast<uint32_t>(frame.data.size());
            incoming.append(frame.data.begin(), frame.data.end());
            for (size_t end; (end = incoming.find("\r\n")) != std::string::npos;) {
                received.push_back(incoming.substr(0, end));
                incoming.erase(0, end + 2);
            }
        }
        if ((frame.flags & TCP_FLAG_FIN) && frame.seq + frame.data.size() == expected) {
            expected += 1;
            received.push_back("FIN");
            acknowledge = true;
            if (!fin_sent) {
                send(TCP_FLAG_FIN | TCP_FLAG_ACK);
                fin_sent = true;
                return;
            }
        }
        if (run_steps()) return;
        if (acknowledge) send(TCP_FLAG_ACK);
    }
};

// What one child run saw; written to files at its exit.
struct TalkRun {
    TalkPeer peer;
    std::deque<int> keys;                         // typed at once
    std::vector<std::pair<std::string, std::string>> type_when_shown;   // text shown -> keys
    std::vector<std::string> shown;
    std::string directory;
    long key_asks = 0;
};
TalkRun* run = nullptr;

void keys_add(const std::string& text) {
    for (char c : text) run->keys.push_back(static_cast<uint8_t>(c));
}

void note_shown(const char* name, const char* text) {
    run->shown.push_back(std::string(name) + ": " + text);
    for (const auto& [line, keys] : run->type_when_shown)
        if (line == text) keys_add(keys);
}

// The scripted keys; once the connection is gone, the key that the
// closing notice asks for. A run that keeps asking without end is stopped.
int next_key() {
    if (++run->key_asks > 2000000) _exit(99);
    if (!run->keys.empty()) {
        int key = run->keys.front();
        run->keys.pop_front();
        return key;
    }
    return talk_socket.protocol == 0 ? ' ' : -1;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
}

void write_results() {
    write_lines(run->directory + "/peer.txt", run->peer.received);
    write_lines(run->directory + "/shown.txt", run->shown);
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class YaklineTalk : public ::testing::Test {
protected:
    Harness harness;
    TalkRun state;

    void SetUp() override {
        state.directory = harness.directory;
        run = &state;
        key_source = next_key;
        line_shown = note_shown;
        fake_driver_set_peer([](const FakeFrame& frame) { run->peer.take(frame); });
    }
    void TearDown() override {
        fake_driver_set_peer(nullptr);
        key_source = nullptr;
        line_shown = nullptr;
        run = nullptr;
    }

    // Runs `side` in a child that must end with status 0; then reads what
    // it saw.
    template <typename Side>
    void expect_run(Side side) {
        EXPECT_EXIT(
            {
                alarm(20);   // a run that waits for ever fails instead
                std::atexit(write_results);
                freopen("/dev/null", "w", stdout);   // the bells
                state.peer.start();
                side();
            },
            ::testing::ExitedWithCode(0), "");
        peer_received = read_lines(harness.directory + "/peer.txt");
        shown = read_lines(harness.directory + "/shown.txt");
    }

    std::vector<std::string> peer_received;
    std::vector<std::string> shown;
};

using Lines = std::vector<std::string>;

// Calling: the own address and user id go first; "ok" and the other
// side's answer open the talk; lines go both ways; the other side closes.
TEST_F(YaklineTalk, CallTalksAndEndsWhenTheOtherSideCloses) {
    state.peer.steps = {{2, "ok\r\n", false},
                        {2, "<answerring your call>\r\n", false},
                        {3, "hi alice\r\n", true}};
    state.type_when_shown = {{"<answerring your call>", "hello\r"}};
    expect_run([] {
        char arg0[] = "yakline", arg1[] = "bob@198.51.100.1", arg2[] = "alice";
        char* argv[] = {arg0, arg1, arg2, nullptr};
        place_call(3, argv);
    });
    EXPECT_EQ(peer_received, (Lines{"198.51.100.2", "alice", "hello", "FIN"}));
    EXPECT_EQ(shown, (Lines{"bob: < remote user has not answerred yet, waiting...>", "bob: connected",
                            "bob: <answerring your call>", "alice: hello", "bob: hi alice"}));
}

// Any first reply but "ok" (in any case) refuses the call: the connection
// is closed and the talk screen never comes.
TEST_F(YaklineTalk, CallRefusedUnlessTheReplyIsOk) {
    state.peer.steps = {{2, "busy now\r\n", false}};
    expect_run([] {
        char arg0[] = "yakline", arg1[] = "198.51.100.1", arg2[] = "alice";
        char* argv[] = {arg0, arg1, arg2, nullptr};
        place_call(3, argv);
    });
    EXPECT_EQ(peer_received, (Lines{"198.51.100.2", "alice", "FIN"}));
    EXPECT_EQ(shown, Lines{});
}

// Answering: the caller's address and user id are taken, "ok" goes back,
// a key answers; typed keys are edited into a line; Esc hangs up.
TEST_F(YaklineTalk, AnswerTalksAndHangsUpOnEscape) {
    state.peer.calls = true;
    state.peer.steps = {{0, "203.0.113.9\r\nb\x01ob\r\n", false}, {2, "hi\r\n", false}};
    keys_add(" ");   // the key that answers
    state.type_when_shown = {{"hi", "hellx\bo\tyou\r\x1b"}};
    expect_run([] { answer_call(); });
    EXPECT_EQ(peer_received, (Lines{"ok", "<answerring your call>", "hello you", "FIN"}));
    EXPECT_EQ(shown, (Lines{"b^Aob: connected", "b^Aob: hi", "me: hello you"}));
}

}  // namespace

namespace {

// What the other side sends in talk mode, and the lines shown for it after
// "connected": lines too long for the buffer come in pieces (the empty end
// of one already shown is no line), and a last line without its line end
// still comes once the other side has closed.
struct ReceivedCase {
    const char* name;
    std::string text;
    Lines shown;
};

class YaklineReceived : public YaklineTalk, public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(YaklineReceived, ShownAsLines) {
    const ReceivedCase& c = GetParam();
    state.peer.calls = true;
    state.peer.steps = {{0, "203.0.113.9\r\nbob\r\n", false}, {2, c.text, true}};
    keys_add(" ");
    expect_run([] { answer_call(); });
    Lines expected{"bob: connected"};
    for (const std::string& line : c.shown) expected.push_back("bob: " + line);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(peer_received, (Lines{"ok", "<answerring your call>", "FIN"}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, YaklineReceived,
    ::testing::Values(
        ReceivedCase{"two_lines_in_one_segment", "one\r\ntwo\r\n", {"one", "two"}},
        ReceivedCase{"empty_line", "\r\n", {""}},
        ReceivedCase{"line_of_100", std::string(100, 'x') + "\r\n",
                     {std::string(80, 'x'), std::string(20, 'x')}},
        ReceivedCase{"line_of_80", std::string(80, 'y') + "\r\nnext\r\n", {std::string(80, 'y'), "next"}},
        ReceivedCase{"last_line_without_end", "bye", {"bye"}}),
    [](const ::testing::TestParamInfo<ReceivedCase>& info) { return std::string(info.param.name); });

}  // namespace
