// The mailvac program's reading of reply numbers and its userid@server split.
#include <gtest/gtest.h>

#include <string>

#include "../../../programs/mailvac/reply_text.h"

namespace {

// reply_numbers returns how many numbers it stored after the first word. Non-digit words count and
// read as 0, values wrap at 32 bits so 4294967296 gives 0 and -1 gives 4294967295, and a trailing
// blank starts an empty second number that reads as 0.
TEST(MailvacText, ReplyNumbers) {
    struct Case {
        const char* line;
        int found;
        uint32_t first;
        uint32_t second;
    };
    const Case cases[] = {
        {"+OK 2 320", 2, 2, 320},
        {"+OK", 0, 77, 77},                       // nothing stored
        {"-ERR no such message", 2, 0, 0},        // words read as 0
        {"+OK 5", 1, 5, 77},
        {"+OK   3    70000 octets", 2, 3, 70000},  // runs of blanks
        {"+OK 1 4294967295", 2, 1, 4294967295u},  // the full 32 bits
        {"+OK 4294967296 1", 2, 0, 1},            // wraps at 32 bits
        {"+OK -1 0", 2, 4294967295u, 0},
        {"+OK 7 ", 2, 7, 0},                      // a trailing blank starts an empty second number
    };
    for (const Case& c : cases) {
        // Both outputs start at 77, so rows can show which ones were left untouched.
        uint32_t first = 77;
        uint32_t second = 77;
        EXPECT_EQ(reply_numbers(c.line, &first, &second), c.found) << c.line;
        EXPECT_EQ(first, c.first) << c.line;
        EXPECT_EQ(second, c.second) << c.line;
    }
}

// listing_entry needs a message number and a size, both plain digits; words after the size are
// ignored, and a missing size, a non-digit number or a signed size refuses the entry.
TEST(MailvacText, ListingEntriesAndCapabilities) {
    struct Entry {
        const char* line;
        bool found;
        uint32_t number;
        uint32_t size;
    };
    const Entry entries[] = {
        {"1 120", true, 1, 120},
        {"12  4000 extra", true, 12, 4000},
        {"3", false, 0, 0},                 // no size
        {"x 5", false, 0, 0},
        {"4 -1", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Entry& e : entries) {
        uint32_t number = 0;
        uint32_t size = 0;
        EXPECT_EQ(listing_entry(e.line, &number, &size), e.found) << e.line;
        if (e.found) {
            EXPECT_EQ(number, e.number) << e.line;
            EXPECT_EQ(size, e.size) << e.line;
        }
    }
    // capability_is ignores case and matches only the line's first word, whole: "PIPELINING" is
    // not found after "SASL", and a longer or shorter word does not match.
    EXPECT_TRUE(capability_is("PIPELINING", "PIPELINING"));
    EXPECT_TRUE(capability_is("pipelining", "PIPELINING"));
    EXPECT_TRUE(capability_is("SASL PIPELINING", "SASL"));
    EXPECT_FALSE(capability_is("SASL PIPELINING", "PIPELINING"));
    EXPECT_FALSE(capability_is("PIPELININGX", "PIPELINING"));
    EXPECT_FALSE(capability_is("PIPE", "PIPELINING"));
}

// split_user_server cuts the text in place at the first at-sign and returns the part after it,
// empty when nothing follows, or null when there is no at-sign.
TEST(MailvacText, UserAndServer) {
    struct Case {
        const char* argument;
        const char* user;
        const char* server;   // null: no at-sign
    };
    const Case cases[] = {
        {"alice@pop.lab", "alice", "pop.lab"},
        {"anne@pc2@other", "anne", "pc2@other"},   // split at the first at-sign only
        {"@pop.lab", "", "pop.lab"},
        {"alice@", "alice", ""},
        {"alice", "alice", nullptr},
    };
    for (const Case& c : cases) {
        char text[128];
        copy_cut(text, c.argument, sizeof text);
        char* server = split_user_server(text);
        EXPECT_STREQ(text, c.user) << c.argument;
        if (c.server == nullptr)
            EXPECT_EQ(server, nullptr) << c.argument;
        else
            EXPECT_STREQ(server, c.server) << c.argument;
    }
}

TEST(MailvacText, ArgumentsCutToTheirBuffers) {
    // copy_cut keeps at most the buffer size minus one byte and always ends the copy: 200
    // characters into 128 bytes leave 127.
    std::string long_user(200, 'u');
    char user[128];
    copy_cut(user, long_user.c_str(), sizeof user);
    EXPECT_EQ(std::string(user), std::string(127, 'u'));

    char password[64];
    copy_cut(password, "", sizeof password);
    EXPECT_STREQ(password, "");
}

}  // namespace
