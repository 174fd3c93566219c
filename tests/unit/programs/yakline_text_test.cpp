// The yakline program's [remote_user_id@]remote_host split and the label of
// its message lines.
#include <gtest/gtest.h>

#include <string>

#include "../../../programs/yakline/talk_text.h"

namespace {

// Each case starts remote_name as "other". The cases without an at-sign show it left alone, with
// the whole word returned as host.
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

// A 100-character name cannot fit an 80-byte buffer, so 79 characters and the terminator are kept.
// The host after the at-sign is still found.
TEST(YaklineText, LongRemoteNameCutToItsBuffer) {
    std::string word = std::string(100, 'n') + "@pc2";
    char remote_name[80] = "other";
    EXPECT_STREQ(split_call_target(word.data(), remote_name, sizeof remote_name), "pc2");
    EXPECT_EQ(std::string(remote_name), std::string(79, 'n'));
}

// The label is the name right-aligned in eight columns, followed by " : " and the text.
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

// Text from the other side never reaches the terminal as control bytes.
TEST(YaklineText, PeerTextMadeVisible) {
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
        const char* shown;
    };
    // The expected strings show control bytes as a caret pair and bytes that cannot be shown as
    // '?'. The utf8 flag decides how bytes above 0x7F are read.
    const Case cases[] = {
        {"plain", "hello, world", true, "hello, world"},
        {"title and clipboard", "\x1b]0;x\x07\x1b]52;c;aGk=\x07", true, "^[]0;x^G^[]52;c;aGk=^G"},
        {"clear screen", "\x1b[2J", false, "^[[2J"},
        {"backspaces, CR, LF, DEL", "a\b\b\r\n\x7f", true, "a^H^H^M^J^?"},
        {"8-bit CSI on an 8-bit terminal", "\x9b" "2J \xe9t\xe9", false, "?2J \xe9t\xe9"},
        {"C1 in UTF-8", "\xc2\x9b" "2J \xc2\x85", true, "?2J ?"},
        {"UTF-8 kept", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"malformed UTF-8", "\x9b\xc0\x9b\xed\xa0\x80\xe2\x82", true, "????????"},
    };
    for (const Case& c : cases) {
        char out[128];
        talk_visible(out, sizeof out, c.text.c_str(), c.utf8);
        EXPECT_STREQ(out, c.shown) << c.name;
    }
    char kept[64];
    // The fifth argument, true, lets the final line feed through as itself, while the escape byte
    // is still shown as a caret pair.
    talk_visible(kept, sizeof kept, "MSG: \x1b[31mno\n", true, true);
    EXPECT_STREQ(kept, "MSG: ^[[31mno\n");
    char small[4];
    // Four bytes hold three characters and the terminator, so a caret pair that would need the
    // fourth is dropped whole.
    talk_visible(small, sizeof small, "ab\x1b", true);   // never half a ^X pair
    EXPECT_STREQ(small, "ab");
    // Likewise, a multi-byte character that does not fit in the two bytes left after "a" is left
    // out entirely.
    talk_visible(small, sizeof small, "a\xe2\x82\xac", true);   // never half a character
    EXPECT_STREQ(small, "a");
}

TEST(YaklineText, RowsNeverOverflow) {
    // The result is a byte count that fits the given columns. For plain ASCII, and for one-byte
    // characters with utf8 false, bytes and columns match.
    EXPECT_EQ(talk_row_bytes("abcdef", 4, true), 4u);
    EXPECT_EQ(talk_row_bytes("ab", 4, true), 2u);
    EXPECT_EQ(talk_row_bytes("a\xc3\xa9\xc3\xa9", 4, true), 3u);   // two columns each beyond ASCII
    EXPECT_EQ(talk_row_bytes("a\xe9\xe9\xe9\xe9", 4, false), 4u);   // one byte, one column
}

}  // namespace
