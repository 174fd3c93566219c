// The mailvac dialogue against a POP3 server on the fake driver: what it
// writes to standard output, which commands it sends, and what it deletes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "pop_peer.h"

// The dialogue itself, without the program's main().
#include "../../../programs/mailvac/pop_dialogue.cpp"
#include "../../../programs/mailvac/pop_lines.cpp"

namespace {

// Runs the dialogue with standard output going to a file; returns what it
// wrote and stores its result.
std::string run_dialogue(Harness& harness, const char* password, int* result) {
    std::string path = harness.directory + "/stdout.txt";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (freopen(path.c_str(), "w", stdout) == nullptr) ADD_FAILURE() << "cannot redirect stdout";
    *result = pop_dialogue("alice", password, PEER_IP);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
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
