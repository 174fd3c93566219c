// The line reader of the configuration file: what name/value pairs a text
// yields. Keywords unknown to the table reach config_hook, which records them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
// The hook is a plain function pointer with no context, so the pairs it sees are collected in this
// global. It is cleared before each read.
Pairs applied;

// Records each name and value in the order they arrive, and always returns 0.
int record_pair(const char* name, const char* value) {
    applied.emplace_back(name, value);
    return 0;
}

// A label for failure messages, the file text, and the exact pairs expected in order, where an
// empty list means the hook must not be called.
struct LexCase {
    const char* what;
    std::string text;
    Pairs pairs;
};

// The names below use only keywords the table does not know, so every pair reaches the hook. Only
// the name is upper-cased, never the value. A pair whose name or value comes out empty is not
// passed on. Text after a line's last line end is dropped, and names and values are cut to 79
// characters.
TEST(ConfigLexing, Table) {
    const std::string long_text(100, 'v');
    const LexCase cases[] = {
        {"plain line", "ALPHA = 1\n", {{"ALPHA", "1"}}},
        {"name upper-cased", "alpha = One\n", {{"ALPHA", "One"}}},
        {"comment after value", "ALPHA = 10.0.0.5 # office\n", {{"ALPHA", "10.0.0.5"}}},
        {"semicolon comment", "ALPHA = v ; note = x\n", {{"ALPHA", "v"}}},
        {"whole-line comment", "# ALPHA = 1\n; BETA = 2\n", {}},
        {"second equals vanishes", "A = B = C\n", {{"A", "BC"}}},
        {"blanks dropped outside quotes", "TEXT = Hello, world\n", {{"TEXT", "Hello,world"}}},
        {"blanks kept inside quotes", "TEXT = \"Hello, world\"\n", {{"TEXT", "Hello, world"}}},
        {"tabs dropped", "\tALPHA\t=\t7\t\n", {{"ALPHA", "7"}}},
        {"quoted value then comment", "DOMAINS = \"a.example b.example\" # list\n",
         {{"DOMAINS", "a.example b.example"}}},
        {"comment and equals characters inside quotes", "T = \"x#y;z=w\"\n", {{"T", "x#y;z=w"}}},
        {"quoted name", "\"MY KEY\" = v\n", {{"MY KEY", "v"}}},
        {"line end inside quotes ends the line and the quote", "Q = \"abc\nNEXT = d e\n",
         {{"Q", "abc"}, {"NEXT", "de"}}},
        {"name only", "PRINT\n", {}},
        {"value only", "= 5\n", {}},
        {"empty value", "ALPHA =\n", {}},
        {"blank lines", "\n\n\r\n", {}},
        {"CR LF line ends", "A = 1\r\nB = 2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"CR only line ends", "A = 1\rB = 2\r", {{"A", "1"}, {"B", "2"}}},
        {"last line without line end ignored", "A = 1\nB = 2", {{"A", "1"}}},
        {"zero byte appends nothing", std::string("Z = a\0b\n", 8), {{"Z", "ab"}}},
        {"long name and value cut to 79", long_text + " = " + long_text + "\n",
         {{std::string(79, 'V'), std::string(79, 'v')}}},
    };
    // The hook is installed only around the read and cleared afterwards, so config_read calls in
    // other tests are not recorded into applied.
    for (const LexCase& c : cases) {
        Harness harness("", FakeDriverOptions{}, 0, false);
        harness.write_file("lex.cfg", c.text);
        applied.clear();
        config_hook = record_pair;
        EXPECT_EQ(config_read((harness.directory + "/lex.cfg").c_str()), 0) << c.what;
        config_hook = nullptr;
        EXPECT_EQ(applied, c.pairs) << c.what;
    }
}

TEST(ConfigLexing, HookSeesOnlyUnknownNames) {
    Harness harness("", FakeDriverOptions{}, 0, false);
    // SOCKDELAY and the lower-case mss, which is upper-cased before lookup, are handled by the
    // keyword table. Only DEBUG.MODE reaches the hook.
    harness.write_file("k.cfg", "SOCKDELAY = 12\nDEBUG.MODE = headers\nmss = 536\n");
    applied.clear();
    config_hook = record_pair;
    config_read((harness.directory + "/k.cfg").c_str());
    config_hook = nullptr;
    EXPECT_EQ(applied, (Pairs{{"DEBUG.MODE", "headers"}}));
    EXPECT_EQ(sock_delay, 12);
    EXPECT_EQ(mss, 536);
}

TEST(ConfigLexing, UnknownNameWithoutHookIsIgnoredSilently) {
    Harness harness("", FakeDriverOptions{}, 0, false);
    harness.write_file("u.cfg", "WHATEVER = 1\n");
    // With no hook, an unknown name produces no console output, and the read still returns 0.
    config_hook = nullptr;
    EXPECT_EQ(config_read((harness.directory + "/u.cfg").c_str()), 0);
    EXPECT_EQ(harness.console(), "");
}

}  // namespace
