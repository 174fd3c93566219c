// The yakline program's [remote_user_id@]remote_host split and the label of
// its message lines.
#include <gtest/gtest.h>

#include <string>

#include "../../../programs/yakline/talk_text.h"

namespace {

TEST(YaklineText, CallTarget) {
    struct Case {
        const char* word;
        const char* host;
        const char* remote_name;
    };
    const Case cases[] = {
        {"anne@pc2", "pc2", "anne"},
        {"pc2", "pc2", "other"},               // no at-sign: the name stays
        {"anne@pc2@x", "pc2@x", "anne"},       // the first at-sign splits
        {"@pc2", "pc2", ""},
        {"198.51.100.7", "198.51.100.7", "other"},
    };
    for (const Case& c : cases) {
        char word[64];
        snprintf(word, sizeof word, "%s", c.word);
        char remote_name[80] = "other";
        EXPECT_STREQ(split_call_target(word, remote_name, sizeof remote_name), c.host) << c.word;
        EXPECT_STREQ(remote_name, c.remote_name) << c.word;
    }
}

TEST(YaklineText, LongRemoteNameCutToItsBuffer) {
    std::string word = std::string(100, 'n') + "@pc2";
    char remote_name[80] = "other";
    EXPECT_STREQ(split_call_target(word.data(), remote_name, sizeof remote_name), "pc2");
    EXPECT_EQ(std::string(remote_name), std::string(79, 'n'));
}

TEST(YaklineText, LabelRightAlignedInEightColumns) {
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"anne", "hello", "    anne : hello"},
        {"me", "", "      me : "},                      // an empty line still shows its name
        {"eightchr", "x", "eightchr : x"},
        {"bartholomew", "hi", "bartholo : hi"},          // cut to the first eight
    };
    for (const Case& c : cases) {
        char line[200];
        format_talk_label(line, sizeof line, c.name, c.text);
        EXPECT_STREQ(line, c.line) << c.name;
    }
}

}  // namespace
