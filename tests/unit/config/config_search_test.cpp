// Where config_read looks for ZEPNET.CFG when no name is given: the
// directory named by the environment (ZEPNET.CFG, else ZEPNET_CFG), else
// the program's own directory; then the current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "harness.h"

namespace {

// A harness directory (console captured there) with three more directories:
// two for the environment variables and one to run in.
struct SearchDirs {
    Harness harness{"", FakeDriverOptions{}, 0, false, true};
    std::string dotted = make("dotted");
    std::string underscore = make("underscore");
    std::string current = make("current");

    std::string make(const std::string& name) const {
        std::string path = harness.directory + "/" + name;
        mkdir(path.c_str(), 0755);
        return path;
    }
    static void write(const std::string& directory, const std::string& text) {
        std::ofstream(directory + "/ZEPNET.CFG", std::ios::binary) << text;
    }
};

struct SearchCase {
    const char* what;
    bool set_dotted, set_underscore;
    bool file_in_dotted, file_in_underscore, file_in_current;
    const char* console;
    int result;
};

TEST(ConfigSearch, Table) {
    const SearchCase cases[] = {
        {"dotted variable first", true, true, true, true, true, "dotted\n\r", 0},
        {"underscore variable when the dotted one is unset", false, true, true, true, true, "underscore\n\r", 0},
        {"dotted variable's directory lacks the file", true, true, false, true, true, "current\n\r", 0},
        {"underscore variable's directory lacks the file", false, true, false, false, true, "current\n\r", 0},
        {"nowhere", true, false, false, false, false, "ZEPNET.CFG not found\n\r", -1},
    };
    for (const SearchCase& c : cases) {
        SearchDirs dirs;
        if (c.file_in_dotted) SearchDirs::write(dirs.dotted, "PRINT = dotted\n");
        if (c.file_in_underscore) SearchDirs::write(dirs.underscore, "PRINT = underscore\n");
        if (c.file_in_current) SearchDirs::write(dirs.current, "PRINT = current\n");
        if (c.set_dotted) setenv("ZEPNET.CFG", dirs.dotted.c_str(), 1);
        else unsetenv("ZEPNET.CFG");
        if (c.set_underscore) setenv("ZEPNET_CFG", dirs.underscore.c_str(), 1);
        else unsetenv("ZEPNET_CFG");
        ASSERT_EQ(chdir(dirs.current.c_str()), 0);
        EXPECT_EQ(config_read(nullptr), c.result) << c.what;
        EXPECT_EQ(dirs.harness.console(), c.console) << c.what;
        ASSERT_EQ(chdir("/"), 0);
        unsetenv("ZEPNET.CFG");
    }
}

TEST(ConfigSearch, TrailingSlashInTheDirectoryIsKept) {
    SearchDirs dirs;
    SearchDirs::write(dirs.underscore, "PRINT = found\n");
    setenv("ZEPNET_CFG", (dirs.underscore + "/").c_str(), 1);
    ASSERT_EQ(chdir(dirs.current.c_str()), 0);
    EXPECT_EQ(config_read(nullptr), 0);
    EXPECT_EQ(dirs.harness.console(), "found\n\r");
}

// A directory whose path would not fit the 80-byte path buffer is refused
// as if the file could not be opened; the current directory is tried next.
TEST(ConfigSearch, OverlongDirectoryIsRefused) {
    SearchDirs dirs;
    std::string deep = dirs.make(std::string(70, 'd'));
    SearchDirs::write(deep, "PRINT = deep\n");
    SearchDirs::write(dirs.current, "PRINT = current\n");
    setenv("ZEPNET_CFG", deep.c_str(), 1);
    ASSERT_EQ(chdir(dirs.current.c_str()), 0);
    EXPECT_EQ(config_read(nullptr), 0);
    EXPECT_EQ(dirs.harness.console(), "current\n\r");
}

// The child of ProgramDirectory below: a copy of this test program placed
// next to a ZEPNET.CFG, started with neither variable set and with
// ZEPNET_SEARCH_CHILD, reads the configuration before any test runs and
// ends with status 0 when the reading succeeded.
class SearchChild : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("ZEPNET_SEARCH_CHILD") == nullptr) return;
        std::exit(config_read(nullptr) == 0 ? 0 : 1);
    }
};
[[maybe_unused]] ::testing::Environment* const search_child =
    ::testing::AddGlobalTestEnvironment(new SearchChild);

TEST(ConfigSearch, ProgramDirectory) {
    SearchDirs dirs;
    std::string program_dir = dirs.make("bin");
    std::string copy = program_dir + "/test_config_copy";
    {
        std::ifstream in("/proc/self/exe", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(copy.c_str(), 0755);
    SearchDirs::write(program_dir, "PRINT = program\n");
    SearchDirs::write(dirs.current, "PRINT = current\n");

    pid_t child = fork();
    if (child == 0) {
        unsetenv("ZEPNET.CFG");
        unsetenv("ZEPNET_CFG");
        setenv("ZEPNET_SEARCH_CHILD", "1", 1);
        if (chdir(dirs.current.c_str()) != 0) _exit(99);
        execl(copy.c_str(), copy.c_str(), nullptr);
        _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dirs.harness.console(), "program\n\r");
}

}  // namespace
