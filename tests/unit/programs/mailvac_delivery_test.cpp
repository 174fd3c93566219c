// The text of mailvac's file deliveries, checked on its own: the mboxrd
// quoting, the sender and the separator line, and a message's lines as
// they become the stored text; and the password read from a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../../../programs/mailvac/mailvac_options.h"
#include "../../../programs/mailvac/message_text.h"

namespace {

// Each row gives a line and whether mboxrd_needs_quote must quote it. Per the table, "From " after
// any run of '>', including none, is quoted. "From" with no blank after it, lower case, a leading
// blank, a lone '>' and the empty line are not.
TEST(MailvacMbox, FromQuoting) {
    struct Case {
        const char* line;
        bool quoted;
    };
    const Case cases[] = {
        {"From bob", true},      {">From bob", true}, {">>>From x", true}, {"From", false},
        {"From:", false},        {"from bob", false}, {" From bob", false}, {">", false},
        {"", false},             {"From ", true},
    };
    // The line is streamed after a failed check so the failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(mboxrd_needs_quote(c.line), c.quoted) << c.line;
}

// mbox_sender gets a Return-Path value with its leading blank. Brackets are stripped even when the
// closing one is missing, and a comment after the address is dropped. Empty brackets, an empty
// value and blanks alone all give MAILER-DAEMON.
TEST(MailvacMbox, SenderFromReturnPath) {
    struct Case {
        const char* value;
        const char* sender;
    };
    const Case cases[] = {
        {" <bob@example.org>", "bob@example.org"},
        {"<bob@example.org>", "bob@example.org"},
        {" <>", "MAILER-DAEMON"},
        {"", "MAILER-DAEMON"},
        {"   ", "MAILER-DAEMON"},
        {" bob@example.org", "bob@example.org"},
        {" bob@example.org (Bob)", "bob@example.org"},
        {" <bob@example.org", "bob@example.org"},   // no closing bracket
    };
    for (const Case& c : cases) EXPECT_EQ(mbox_sender(c.value), c.sender) << c.value;
}

TEST(MailvacMbox, SeparatorLine) {
    // TZ is set to UTC and tzset is called, so the separator's time text is the same on any
    // machine. The day of the month is padded with a blank to two places, as " 9" and " 1" show.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(mbox_from_line("bob@example.org", 1796787713), "From bob@example.org Wed Dec  9 03:41:53 2026\n");
    EXPECT_EQ(mbox_from_line("MAILER-DAEMON", 0), "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n");
}

// Lines as the dialogue hands them over, in pieces where a line was long.
void feed(MessageText& message, std::initializer_list<std::initializer_list<const char*>> lines) {
    // Each inner list is one line. Its pieces go to piece() in order and line_end() closes it, so
    // a line split across reads reaches MessageText as the dialogue hands it over.
    for (const auto& pieces : lines) {
        for (const char* piece : pieces)
            message.piece(reinterpret_cast<const uint8_t*>(piece), strlen(piece));
        message.line_end();
    }
}

TEST(MailvacMessage, StuffingUndoneAndDotLineLeftOut) {
    // Traced for both settings: the pieces ".." and "." make "...", which becomes ".." once
    // unstuffed. ".From here" loses its dot and gets '>' only when quoting. The lone "." ends the
    // message and is left out.
    for (bool quote : {false, true}) {
        MessageText message(quote);
        message.clear();
        feed(message, {{"Subject: x"}, {"return-path: <a@b>"}, {""}, {"..", "."}, {".From here"},
                       {"Return-Path: <late@b>"}, {"..."}, {"."}});
        std::string from = quote ? ">From here\n" : "From here\n";
        EXPECT_EQ(message.text(), "Subject: x\nreturn-path: <a@b>\n\n..\n" + from + "Return-Path: <late@b>\n..\n");
        // The sender comes from the lower-case "return-path" header. The later Return-Path, after
        // the blank line, is body text and is ignored.
        EXPECT_EQ(message.sender(), "a@b");   // from the header, not the body
        // After clear() the text is empty and the sender falls back to MAILER-DAEMON, so one
        // object serves message after message.
        message.clear();
        EXPECT_EQ(message.text(), "");
        EXPECT_EQ(message.sender(), "MAILER-DAEMON");
    }
}

// read_password_line keeps the first line without its LF or CR LF and reads no further, which the
// "left" column checks by reading the pipe afterwards.
TEST(MailvacPassword, FirstLineWithoutItsEnd) {
    struct Case {
        std::string written;
        const char* password;
        const char* left;   // what a later reader still gets
    };
    const Case cases[] = {
        {"secret\nnext", "secret", "next"},
        {"secret\r\n", "secret", ""},
        {"secret", "secret", ""},
        {"", "", ""},
        {"\n", "", ""},
        {"s p a c e s \n", "s p a c e s ", ""},
        {std::string(80, 'x') + "\nz", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "z"},  // 63 kept
    };
    for (const Case& c : cases) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_EQ(write(pipe_fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
        // Closing the writing end lets a read see end of file when no line end comes.
        close(pipe_fds[1]);
        // The buffer starts as "old", so the empty rows show it is overwritten.
        char password[64] = "old";
        int error = 0;
        EXPECT_TRUE(read_password_line(pipe_fds[0], password, sizeof password, &error));
        EXPECT_STREQ(password, c.password);
        char rest[16] = "";
        ssize_t got = read(pipe_fds[0], rest, sizeof rest - 1);
        EXPECT_EQ(std::string(rest, got > 0 ? static_cast<size_t>(got) : 0), c.left);
        close(pipe_fds[0]);
    }
    char password[64];
    int error = 0;
    // With descriptor -1 the call fails and reports EBADF through error.
    EXPECT_FALSE(read_password_line(-1, password, sizeof password, &error));
    EXPECT_EQ(error, EBADF);
}

}  // namespace
