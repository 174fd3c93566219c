// INCLUDE: nested files applied in place, missing files reported or not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "harness.h"

namespace {

struct Files {
    Harness harness{"", FakeDriverOptions{}, 0, false};
    std::string path(const std::string& name) const { return harness.directory + "/" + name; }
};

TEST(ConfigInclude, IncludedSettingsApplyAtThatPoint) {
    Files files;
    files.harness.write_file("inner.cfg", "SOCKDELAY = 5\nMSS = 600\nPRINT = inner\n");
    files.harness.write_file("outer.cfg", "PRINT = before\nSOCKDELAY = 1\nINCLUDE = " + files.path("inner.cfg") +
                                              "\nMSS = 700\nPRINT = after\n");
    EXPECT_EQ(config_read(files.path("outer.cfg").c_str()), 0);
    EXPECT_EQ(sock_delay, 5) << "the included file overrides earlier lines";
    EXPECT_EQ(mss, 700) << "later lines override the included file";
    EXPECT_EQ(files.harness.console(), "before\n\rinner\n\rafter\n\r");
}

struct MissingCase {
    const char* prefix;
    bool reported;
};

TEST(ConfigInclude, MissingFile) {
    for (const MissingCase c : {MissingCase{"", true}, MissingCase{"?", false}}) {
        Files files;
        std::string missing = files.path("missing.cfg");
        files.harness.write_file("outer.cfg", "INCLUDE = " + std::string(c.prefix) + missing + "\nPRINT = goes_on\n");
        EXPECT_EQ(config_read(files.path("outer.cfg").c_str()), 0);
        std::string expected = c.reported ? "\n\rUnable to open '" + missing + "'\n\r" : "";
        EXPECT_EQ(files.harness.console(), expected + "goes_on\n\r") << "prefix '" << c.prefix << "'";
    }
}

// Only regular files are read: a device would never end, a FIFO would wait
// for a writer and a directory would pass for an empty file. Each is
// reported like a file that cannot be opened, and reading goes on.
struct NonRegularCase {
    const char* label;
    std::string (*make)(const Files& files);   // the path to include
};

void PrintTo(const NonRegularCase& c, std::ostream* os) { *os << c.label; }

class ConfigIncludeNonRegular : public testing::TestWithParam<NonRegularCase> {};

TEST_P(ConfigIncludeNonRegular, ReportedAsUnableToOpen) {
    Files files;
    std::string path = GetParam().make(files);
    files.harness.write_file("outer.cfg", "INCLUDE = " + path + "\nPRINT = goes_on\n");
    EXPECT_EQ(config_read(files.path("outer.cfg").c_str()), 0);
    EXPECT_EQ(files.harness.console(), "\n\rUnable to open '" + path + "'\n\rgoes_on\n\r");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfigIncludeNonRegular,
    testing::Values(NonRegularCase{"Directory",
                                   [](const Files& f) {
                                       std::string path = f.path("subdir");
                                       EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
                                       return path;
                                   }},
                    NonRegularCase{"Fifo",
                                   [](const Files& f) {
                                       std::string path = f.path("pipe");
                                       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                                       return path;
                                   }},
                    NonRegularCase{"EndlessDevice",
                                   [](const Files&) { return std::string("/dev/zero"); }}),
    [](const testing::TestParamInfo<NonRegularCase>& info) { return std::string(info.param.label); });

TEST(ConfigInclude, QuestionMarkIncludesAnExistingFile) {
    Files files;
    files.harness.write_file("inner.cfg", "MSS = 512\n");
    files.harness.write_file("outer.cfg", "INCLUDE = ?" + files.path("inner.cfg") + "\n");
    config_read(files.path("outer.cfg").c_str());
    EXPECT_EQ(mss, 512);
}

// A file that includes itself ends at the nesting limit instead of running
// out of open files or stack.
TEST(ConfigInclude, SelfInclusionStopsAtTheDepthLimit) {
    Files files;
    files.harness.write_file("self.cfg", "PRINT = x\nINCLUDE = ?" + files.path("self.cfg") + "\n");
    EXPECT_EQ(config_read(files.path("self.cfg").c_str()), 0);
    std::string console = files.harness.console();
    size_t levels = 0;
    for (size_t at = console.find("x\n\r"); at != std::string::npos; at = console.find("x\n\r", at + 1)) ++levels;
    EXPECT_EQ(levels, 16u);
}

// A file that includes itself twice would branch at every level (2^16
// files); the whole reading stops at a fixed number of files instead.
TEST(ConfigInclude, BranchingSelfInclusionStopsAtTheFileLimit) {
    Files files;
    std::string self = "INCLUDE = ?" + files.path("twice.cfg") + "\n";
    files.harness.write_file("twice.cfg", "PRINT = x\n" + self + self);
    EXPECT_EQ(config_read(files.path("twice.cfg").c_str()), 0);
    std::string console = files.harness.console();
    size_t reads = 0;
    for (size_t at = console.find("x\n\r"); at != std::string::npos; at = console.find("x\n\r", at + 1)) ++reads;
    EXPECT_EQ(reads, 64u);
    // A later reading starts its count afresh.
    files.harness.clear_console();
    EXPECT_EQ(config_read(files.path("twice.cfg").c_str()), 0);
    EXPECT_NE(files.harness.console().find("x\n\r"), std::string::npos);
}

}  // namespace
