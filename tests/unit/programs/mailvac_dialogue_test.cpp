// The mailvac dialogue against a POP3 server on the fake driver: what it
// writes to standard output or delivers to a file, which commands it sends,
// and what it deletes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pop_peer.h"

#include "../../../programs/mailvac/mailvac.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the dialogue with standard output going to a file (or to `path`)
// and standard error to another (its text in *errors when asked for);
// returns what it wrote and stores its result.
std::string run_dialogue(Harness& harness, const char* password, int* result, const char* device = nullptr,
                         const PopSettings& settings = PopSettings{}, std::string* errors = nullptr) {
    std::string path = device != nullptr ? device : harness.directory + "/stdout.txt";
    std::string error_path = harness.directory + "/stderr.txt";
    fflush(stdout);
    fflush(stderr);
    int saved = dup(STDOUT_FILENO);
    int saved_error = dup(STDERR_FILENO);
    if (freopen(path.c_str(), "w", stdout) == nullptr) ADD_FAILURE() << "cannot redirect stdout";
    if (errors != nullptr && freopen(error_path.c_str(), "w", stderr) == nullptr)
        ADD_FAILURE() << "cannot redirect stderr";
    *result = pop_dialogue("alice", password, PEER_IP, settings);
    fflush(stdout);
    fflush(stderr);
    dup2(saved, STDOUT_FILENO);
    dup2(saved_error, STDERR_FILENO);
    close(saved);
    close(saved_error);
    if (errors != nullptr) *errors = file_text(error_path);
    if (device != nullptr) return "";
    return file_text(path);
}

// The names in a directory, without "." and "..".
std::vector<std::string> directory_names(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (dirent* entry = readdir(directory))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files of a Maildir's new/, in the order of their names.
std::vector<std::string> maildir_messages(const std::string& directory) {
    std::vector<std::string> texts;
    for (const auto& name : directory_names(directory + "/new")) texts.push_back(file_text(directory + "/new/" + name));
    return texts;
}

// An mbox with the dates of its separator lines replaced by DATE.
std::string mbox_without_dates(const std::string& text) {
    static const std::regex date(R"(^(From \S+) [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}$)",
                                 std::regex::multiline);
    return std::regex_replace(text, date, "$1 DATE");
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

// The two file deliveries, with and without --keep and -q, against
// servers with and without PIPELINING: dot-stuffing undone, the dot line
// left out, "From " lines quoted in the mbox only, the sender taken from
// Return-Path; standard output left alone; progress on standard error
// unless quiet; DELE only when messages are not kept.
const std::vector<std::string> DELIVERED = {
    "Return-Path: <bob@example.org>\r\nSubject: one\r\n\r\nFrom the start\r\n..dot\r\n>From quoted\r\n"
    "...\r\n",
    "Subject: two\r\nReturn-Path: <>\r\n\r\nbody\r\n",
};
const char* const EXPECTED_MBOX =
    "From bob@example.org DATE\nReturn-Path: <bob@example.org>\nSubject: one\n\n>From the start\n.dot\n"
    ">>From quoted\n..\n\n"
    "From MAILER-DAEMON DATE\nSubject: two\nReturn-Path: <>\n\nbody\n\n";
const std::vector<std::string> EXPECTED_MAILDIR = {
    "Return-Path: <bob@example.org>\nSubject: one\n\nFrom the start\n.dot\n>From quoted\n..\n",
    "Subject: two\nReturn-Path: <>\n\nbody\n",
};

struct DeliveryCase {
    bool maildir;
    bool keep;
    bool quiet;
    const char* capabilities;
};

std::string delivery_case_name(const DeliveryCase& c) {
    return std::string(c.maildir ? "Maildir" : "Mbox") + (c.keep ? "Keep" : "") + (c.quiet ? "Quiet" : "") +
           (c.capabilities[0] != '\0' ? "Pipelining" : "");
}

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << delivery_case_name(c);
}

class MailvacDelivery : public ::testing::TestWithParam<DeliveryCase> {};

INSTANTIATE_TEST_SUITE_P(
    Modes, MailvacDelivery,
    ::testing::Values(DeliveryCase{false, false, false, ""}, DeliveryCase{false, false, true, "PIPELINING\r\n"},
                      DeliveryCase{false, true, false, "PIPELINING\r\n"}, DeliveryCase{true, false, false, ""},
                      DeliveryCase{true, false, true, "PIPELINING\r\n"}, DeliveryCase{true, true, true, ""}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return delivery_case_name(info.param); });

TEST_P(MailvacDelivery, MessagesStoredCleanly) {
    const DeliveryCase& c = GetParam();
    Harness harness;
    PopPeer peer;
    peer.capabilities = c.capabilities;
    peer.messages = DELIVERED;
    peer.install();
    std::string target = harness.directory + (c.maildir ? "/Maildir" : "/mbox");
    std::string why;
    PopSettings settings;
    settings.delivery = c.maildir ? maildir_delivery(target.c_str(), &why) : mbox_delivery(target.c_str(), &why);
    ASSERT_NE(settings.delivery, nullptr) << why;
    settings.keep = c.keep;
    settings.quiet = c.quiet;
    int result = 0;
    std::string errors;
    std::string out = run_dialogue(harness, "secret", &result, nullptr, settings, &errors);
    delete settings.delivery;

    if (c.maildir) {
        EXPECT_EQ(maildir_messages(target), EXPECTED_MAILDIR);
        EXPECT_TRUE(directory_names(target + "/tmp").empty());
        EXPECT_TRUE(directory_names(target + "/cur").empty());
    } else {
        EXPECT_EQ(mbox_without_dates(file_text(target)), EXPECTED_MBOX);
    }
    EXPECT_EQ(out, "");
    if (c.quiet) {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_NE(errors.find("Getting file # 2\n"), std::string::npos) << errors;
    }
    EXPECT_EQ(peer.deleted, (c.keep ? std::set<unsigned>{} : std::set<unsigned>{1, 2}));
    if (c.keep) {
        for (const auto& command : peer.commands) EXPECT_NE(command.rfind("DELE", 0), 0u) << command;
    }
    EXPECT_EQ(peer.early_deletes, 0u);
    EXPECT_TRUE(peer.quit_seen);
    EXPECT_EQ(result, 1);
}

// --keep on standard output: every message written, none deleted.
TEST(MailvacDialogue, KeepOnStandardOutputDeletesNothing) {
    Harness harness;
    PopPeer peer;
    peer.capabilities = "PIPELINING\r\n";
    peer.messages = {"a\r\n", "b\r\n"};
    peer.install();
    PopSettings settings;
    settings.keep = true;
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result, nullptr, settings);
    std::string expected = emptied_output(peer.messages);
    for (size_t at; (at = expected.find("+OK deleted\n")) != std::string::npos;) expected.erase(at, 12);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(peer.deleted.empty());
    EXPECT_TRUE(peer.quit_seen);
}

// A message cut off in the middle (the server closes) is neither deleted
// nor left in part in the mbox or the Maildir; the one before it is whole.
class MailvacCutOff : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Maildir, MailvacCutOff, ::testing::Bool());

TEST_P(MailvacCutOff, HalfAMessageIsNotStored) {
    bool maildir = GetParam();
    Harness harness;
    PopPeer peer;
    peer.messages = DELIVERED;
    peer.cut_message = 2;
    peer.install();
    std::string target = harness.directory + (maildir ? "/Maildir" : "/mbox");
    std::string why;
    PopSettings settings;
    settings.delivery = maildir ? maildir_delivery(target.c_str(), &why) : mbox_delivery(target.c_str(), &why);
    ASSERT_NE(settings.delivery, nullptr) << why;
    int result = 0;
    std::string errors;
    run_dialogue(harness, "secret", &result, nullptr, settings, &errors);
    delete settings.delivery;

    if (maildir) {
        EXPECT_EQ(maildir_messages(target), std::vector<std::string>{EXPECTED_MAILDIR[0]});
        EXPECT_TRUE(directory_names(target + "/tmp").empty());
    } else {
        std::string first(EXPECTED_MBOX);
        first.erase(first.find("From MAILER-DAEMON"));
        EXPECT_EQ(mbox_without_dates(file_text(target)), first);
    }
    EXPECT_EQ(peer.deleted, std::set<unsigned>{1});
    EXPECT_FALSE(peer.quit_seen);   // without QUIT the server deletes nothing
    EXPECT_EQ(result, 1);
}

// An mbox that cannot take the message (a full device): not deleted, one
// line that says so, QUIT, the usual status.
TEST(MailvacDialogue, FullMboxDeletesNothing) {
    Harness harness;
    PopPeer peer;
    peer.capabilities = "PIPELINING\r\n";
    peer.messages = DELIVERED;
    peer.install();
    std::string why;
    PopSettings settings;
    settings.delivery = mbox_delivery("/dev/full", &why);
    ASSERT_NE(settings.delivery, nullptr) << why;
    settings.quiet = true;
    int result = 0;
    std::string errors;
    run_dialogue(harness, "secret", &result, nullptr, settings, &errors);
    delete settings.delivery;
    EXPECT_EQ(errors, "ERROR: cannot write message # 1: /dev/full: " + std::string(strerror(ENOSPC)) + "\n");
    EXPECT_TRUE(peer.deleted.empty());
    EXPECT_TRUE(peer.quit_seen);
    EXPECT_EQ(result, 1);
}

}  // namespace

// TLS, with a stand-in for the TLS session (the connection itself) or for
// a handshake that fails: when it is started, that nothing but STLS goes
// out before it and nothing at all after a failed one, and what the
// program says (the same as without TLS when it works: the reply to STLS
// is not echoed).
class FakeTls final : public TlsStarter {
public:
    explicit FakeTls(bool refuse) : refuse_(refuse) {}
    ByteStream* start(TcpSocket* socket, int* status) override {
        ++starts;
        *status = refuse_ ? WAIT_FAILED : WAIT_DONE;
        if (refuse_) return nullptr;
        stream_ = std::make_unique<SocketStream>(socket);
        return stream_.get();
    }
    const char* failure() const override {
        return "the server's certificate was refused";
    }
    int starts = 0;

private:
    bool refuse_;
    std::unique_ptr<SocketStream> stream_;
};

struct TlsCase {
    const char* name;
    PopSettings::Tls tls;
    bool stls_offered;
    bool refuse;
    int starts;
    std::vector<std::string> first_commands;  // the commands the server sees first (all of them when refused)
    const char* output;                       // before the mailbox's STAT reply; all of it when refused
};

const TlsCase TLS_CASES[] = {
    {"Implicit", PopSettings::Tls::implicit, false, false, 1, {"USER alice", "PASS secret", "STAT"},
     "waiting...\r+OK POP3 ready\n+OK\n+OK logged in\nSTAT\n"},
    {"ImplicitRefused", PopSettings::Tls::implicit, false, true, 1, {},
     "waiting...\rERROR: the server's certificate was refused\n\n"},
    // Text that came after the "+OK" to STLS, before the handshake, is
    // dropped: here a reply that would fail the login.
    {"Stls", PopSettings::Tls::starttls, true, false, 1, {"STLS", "USER alice", "PASS secret"},
     "waiting...\r+OK POP3 ready\n+OK\n+OK logged in\nSTAT\n"},
    {"StlsRefusedByServer", PopSettings::Tls::starttls, false, false, 0, {"STLS", "QUIT"},
     "waiting...\r+OK POP3 ready\n"
     "ERROR: the server does not offer STLS, so the login was not sent: try --tls\n\n"},
    {"StlsHandshakeRefused", PopSettings::Tls::starttls, true, true, 1, {"STLS"},
     "waiting...\r+OK POP3 ready\nERROR: the server's certificate was refused\n\n"},
};

class MailvacTls : public ::testing::TestWithParam<TlsCase> {};

INSTANTIATE_TEST_SUITE_P(Starts, MailvacTls, ::testing::ValuesIn(TLS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MailvacTls, NothingButStlsBeforeTlsAndNothingAfterAFailedStart) {
    const TlsCase& c = GetParam();
    Harness harness;
    PopPeer peer;
    peer.messages = {"Subject: one\r\n\r\nbody\r\n"};
    peer.stls = c.stls_offered;
    peer.stls_extra = "-ERR injected in the clear\r\n";
    peer.install();
    FakeTls tls(c.refuse);
    PopSettings settings;
    settings.tls = c.tls;
    settings.tls_starter = &tls;
    int result = 0;
    std::string out = run_dialogue(harness, "secret", &result, nullptr, settings);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tls.starts, c.starts);
    bool whole = c.refuse || (!c.stls_offered && c.tls == PopSettings::Tls::starttls);
    if (whole) {
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(peer.commands, c.first_commands);
        EXPECT_TRUE(peer.deleted.empty());
    } else {
        EXPECT_EQ(out.substr(0, strlen(c.output)), c.output);
        ASSERT_GE(peer.commands.size(), c.first_commands.size());
        EXPECT_EQ(std::vector<std::string>(peer.commands.begin(), peer.commands.begin() + c.first_commands.size()),
                  c.first_commands);
        EXPECT_EQ(peer.deleted.size(), 1u);
        EXPECT_TRUE(peer.quit_seen);
    }
}
