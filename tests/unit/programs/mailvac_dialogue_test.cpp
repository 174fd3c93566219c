// The mailvac dialogue against a POP3 server on the fake driver: what it
// writes to standard output, which commands it sends, and what it deletes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pop_peer.h"

// The dialogue itself, without the program's main().
#include "../../../programs/mailvac/pop_dialogue.cpp"
#include "../../../programs/mailvac/pop_lines.cpp"

namespace {

// Runs the dialogue with standard output going to a file (or to `path`);
// returns what it wrote and stores its result.
std::string run_dialogue(Harness& harness, const char* password, int* result, const char* device = nullptr) {
    std::string path = device != nullptr ? device : harness.directory + "/stdout.txt";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (freopen(path.c_str(), "w", stdout) == nullptr) ADD_FAILURE() << "cannot redirect stdout";
    *result = pop_dialogue("alice", password, PEER_IP);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (device != nullptr) return "";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mail lines as mailvac writes them: CR LF becomes LF.
std::string as_written(const std::string& wire) {
    std::string text;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') continue;
        text += wire[i];
    }
    return text;
}

const char* const LOGIN = "waiting...\r+OK POP3 ready\n+OK\n+OK logged in\nSTAT\n";

// Everything mailvac writes while it empties the peer's whole mailbox.
std::string emptied_output(const std::vector<std::string>& messages) {
    size_t total = 0;
    for (const auto& message : messages) total += message.size();
    std::string expected = std::string(LOGIN) + "+OK " + std::to_string(messages.size()) + " " +
                           std::to_string(total) + "\n" + "Attempting to download " +
                           std::to_string(messages.size()) + " messages (" + std::to_string(total) + " bytes)\n";
    for (size_t n = 1; n <= messages.size(); ++n) {
        expected += "Getting file # " + std::to_string(n) + "\n";
        expected += as_written(messages[n - 1]) + ".\n+OK deleted\n";
    }
    return expected + "\n";
}

// The capability lines a server may give: none at all (CAPA unknown), a
// list without PIPELINING, and one with it. The output must not depend on
// which.
const char* const SERVER_KINDS[] = {"", "USER\r\nUIDL\r\n", "USER\r\nPIPELINING\r\nUIDL\r\n"};

class MailvacServers : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Capabilities, MailvacServers, ::testing::ValuesIn(SERVER_KINDS));

// A message line ends only at CR LF: lone CRs and LFs, and zero bytes, in
// front of a dot and of text that looks like a reply are part of the
// message. Each message is written whole, byte for byte, before its DELE.
// Segments of three bytes, each arriving on its own, split every kind of
// line end between two reads.
TEST_P(MailvacServers, BareLineEndsAndZeroBytesStayInTheMessage) {
    Harness harness;
    PopPeer peer;
    peer.capabilities = GetParam();
    peer.segment_size = 3;
    peer.one_in_flight = true;
    const std::string tail = "+OK fake reply\r\nsecret tail\r\n";
    peer.messages = {
        "Subject: cr\r\n\r\nhello\r.\r\n" + tail,
        "Subject: lf\r\n\r\nhello\n.\r\n" + tail,
        "Subject: crlf-nul\r\n\r\nhello\r\n" + std::string("\0.\r\n", 4) + tail,
        "Subject: cr-nul\r\n\r\nhello\r" + std::string("\0.\r\n", 4) + tail,
        "Subject: plain\r\n\r\nlone \r and \n inside\r\n\r\r\n\n\r\n",
    };
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);

    EXPECT_EQ(out, emptied_output(peer.messages));
    EXPECT_EQ(peer.deleted, (std::set<unsigned>{1, 2, 3, 4, 5}));
    EXPECT_EQ(peer.early_deletes, 0u);
    EXPECT_TRUE(peer.quit_seen);
    EXPECT_EQ(result, 1);
}

// Long lines, a zero byte, a dot line after a long line and a message of
// 1 MiB come through the same with every kind of server.
TEST_P(MailvacServers, LargeMessagesSameOutput) {
    Harness harness;
    PopPeer peer;
    peer.capabilities = GetParam();
    std::string long_line;
    for (int i = 0; i < 40000; ++i) long_line += static_cast<char>('a' + i % 26);
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + std::string(56, '-') + "\r\n";
    peer.messages = {
        "Subject: long\r\n\r\n" + long_line + "\r\n..\r\nend\r\n",
        "Subject: 600\r\n\r\n" + std::string(600, 'x') + "\r\n",
        big,
    };
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);
    EXPECT_TRUE(out == emptied_output(peer.messages)) << "output differs (" << out.size() << " bytes)";
    EXPECT_EQ(peer.deleted, (std::set<unsigned>{1, 2, 3}));
    EXPECT_EQ(peer.early_deletes, 0u);
}

// A message that cannot be written out is not deleted: the dialogue ends
// with QUIT and nothing is marked for deletion.
TEST_P(MailvacServers, UnwritableOutputDeletesNothing) {
    Harness harness;
    PopPeer peer;
    peer.capabilities = GetParam();
    peer.messages = {"Subject: one\r\n\r\n" + std::string(9000, 'z') + "\r\n", "Subject: two\r\n\r\nbody\r\n"};
    peer.install();
    int result = 0;
    run_dialogue(harness, "secret", &result, "/dev/full");
    EXPECT_TRUE(peer.deleted.empty());
    EXPECT_TRUE(peer.quit_seen);
    for (const auto& command : peer.commands) EXPECT_NE(command.rfind("DELE", 0), 0u) << command;
    EXPECT_EQ(result, 1);
}

// With PIPELINING the sizes come from one LIST, and the RETR of the next
// message travels in the segment of the DELE before it; without it, every
// command waits for the reply to the one before.
struct PipeliningCase {
    const char* capabilities;
    std::vector<std::string> commands;   // after USER, PASS and STAT
    bool together;
};

class MailvacPipelining : public ::testing::TestWithParam<PipeliningCase> {};

INSTANTIATE_TEST_SUITE_P(
    Servers, MailvacPipelining,
    ::testing::Values(
        PipeliningCase{"PIPELINING\r\n",
                       {"CAPA", "LIST", "RETR 1", "DELE 1", "RETR 2", "DELE 2", "RETR 3", "DELE 3", "QUIT"},
                       true},
        PipeliningCase{"USER\r\n",
                       {"CAPA", "LIST 1", "RETR 1", "DELE 1", "LIST 2", "RETR 2", "DELE 2", "LIST 3", "RETR 3",
                        "DELE 3", "QUIT"},
                       false}));

TEST_P(MailvacPipelining, CommandsGoOutTogetherOnlyWithPipelining) {
    const PipeliningCase& c = GetParam();
    Harness harness;
    PopPeer peer;
    peer.capabilities = c.capabilities;
    peer.messages = {"a\r\n", "b\r\n", "c\r\n"};
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);
    EXPECT_EQ(out, emptied_output(peer.messages));
    ASSERT_GE(peer.commands.size(), 3u);
    std::vector<std::string> commands(peer.commands.begin() + 3, peer.commands.end());
    EXPECT_EQ(commands, c.commands);
    for (size_t i = 3; i + 1 < peer.commands.size(); ++i) {
        bool dele_then_retr = peer.commands[i].rfind("DELE", 0) == 0 && peer.commands[i + 1].rfind("RETR", 0) == 0;
        bool same_segment = peer.command_segments[i] == peer.command_segments[i + 1];
        EXPECT_EQ(same_segment, c.together && dele_then_retr) << peer.commands[i] << ", " << peer.commands[i + 1];
    }
    EXPECT_EQ(peer.deleted, (std::set<unsigned>{1, 2, 3}));
}

TEST(MailvacDialogue, TwoMessagesWrittenAndDeleted) {
    Harness harness;
    PopPeer peer;
    peer.messages = {
        "Subject: one\r\n\r\nfirst\r\n..dot-stuffed line\r\n",
        "Subject: two\r\n\r\n" + std::string(600, 'x') + "\r\n",   // a 600-character line
    };
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);

    size_t total = peer.messages[0].size() + peer.messages[1].size();
    std::string expected = std::string(LOGIN) + "+OK 2 " + std::to_string(total) + "\n" +
                           "Attempting to download 2 messages (" + std::to_string(total) + " bytes)\n";
    for (int n = 1; n <= 2; ++n) {
        expected += "Getting file # " + std::to_string(n) + "\n";
        expected += as_written(peer.messages[n - 1]) + ".\n+OK deleted\n";
    }
    expected += "\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(peer.deleted, (std::set<unsigned>{1, 2}));
    EXPECT_TRUE(peer.quit_seen);
    ASSERT_GE(peer.commands.size(), 3u);
    EXPECT_EQ(peer.commands[0], "USER alice");
    EXPECT_EQ(peer.commands[1], "PASS secret");
}

// Lines the 2048-byte receive buffer cannot hold whole, a zero byte inside
// a line, a line holding only a dot after a long line, and a message of
// 1 MiB: all written byte for byte, and the message still deleted.
TEST(MailvacDialogue, LongLinesAndLargeMessageComeThroughExactly) {
    Harness harness;
    PopPeer peer;
    std::string long_line;
    for (int i = 0; i < 5000; ++i) long_line += static_cast<char>('a' + i % 26);
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + std::string(56, '-') + "\r\n";
    peer.messages = {
        "Subject: long\r\n\r\n" + long_line + "\r\n..\r\nend\r\n",
        std::string("zero\0byte\r\n", 11),
        big,
    };
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);

    for (const auto& message : peer.messages)
        EXPECT_NE(out.find(as_written(message) + ".\n+OK deleted\n"), std::string::npos)
            << "message of " << message.size() << " bytes not written exactly";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(peer.deleted, (std::set<unsigned>{1, 2, 3}));
    EXPECT_TRUE(peer.quit_seen);
}

TEST(MailvacDialogue, EmptyMailbox) {
    Harness harness;
    PopPeer peer;
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);
    EXPECT_EQ(out, std::string(LOGIN) + "+OK 0 0\nAttempting to download 0 messages (0 bytes)\n\n");
    EXPECT_TRUE(peer.quit_seen);
    EXPECT_EQ(result, 1);
}

TEST(MailvacDialogue, WrongPasswordQuitsAndDeletesNothing) {
    Harness harness;
    PopPeer peer;
    peer.messages = {"Subject: kept\r\n\r\nbody\r\n"};
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "wrong", &result);
    EXPECT_EQ(out, "waiting...\r+OK POP3 ready\n+OK\n-ERR auth failed\n\n");
    EXPECT_TRUE(peer.quit_seen);
    EXPECT_TRUE(peer.deleted.empty());
    EXPECT_EQ(result, 1);
}

TEST(MailvacDialogue, ServerClosingAfterGreetingEndsWithoutError) {
    Harness harness;
    PopPeer peer;
    peer.close_after_greeting = true;
    peer.install();
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result);
    EXPECT_EQ(out, "waiting...\r+OK POP3 ready\n\n");
    EXPECT_FALSE(peer.quit_seen);
    EXPECT_EQ(result, 1);
}

}  // namespace
