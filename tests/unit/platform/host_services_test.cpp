// Host services: console routing, Ctrl-Break delivery through the keyboard
// status call, and the idle wait under both clocks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "host.h"

namespace {

// Creates a unique empty file and returns its path. The descriptor is closed because callers use
// only the name.
std::string temporary_path() {
    char path[] = "/tmp/zepnet-host-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The console routine takes one character at a time, so text is fed through it character by
// character.
void console_write(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) host_console_char(*c);
}

using Console = ResetAfterEachCase;

TEST_F(Console, AppendsToTheFileZepnetConsoleNames) {
    std::string first = temporary_path();
    std::string second = temporary_path();
    {
        std::ofstream existing(first);
        existing << "before|";
    }
    // The file's earlier content, "before|" and "one\n\r", is wiped by the truncation below.
    // Finding exactly "two" afterwards shows each write lands at the file's current end, not at an
    // offset remembered from before. Switching ZEPNET_CONSOLE shows the variable is read again for
    // later writes.
    setenv("ZEPNET_CONSOLE", first.c_str(), 1);
    console_write("one\n\r");
    std::ofstream(first, std::ios::trunc).close();  // a test clearing what it read
    console_write("two");
    setenv("ZEPNET_CONSOLE", second.c_str(), 1);   // another file from now on
    console_write("three");
    EXPECT_EQ(read_file(first), "two");
    EXPECT_EQ(read_file(second), "three");
    unlink(first.c_str());
    unlink(second.c_str());
}

// Without ZEPNET_CONSOLE the text goes to the terminal, or to standard
// error where there is none, but never into a redirected standard output.
TEST_F(Console, NeverWritesToStandardOutput) {
    std::string out_path = temporary_path();
    std::string err_path = temporary_path();
    unsetenv("ZEPNET_CONSOLE");
    // Both streams are flushed before being swapped, so output buffered earlier does not land in
    // the test files.
    fflush(stdout);
    fflush(stderr);
    // The original descriptors are kept so they can be put back after freopen has pointed stdout
    // and stderr at files.
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    ASSERT_NE(freopen(out_path.c_str(), "w", stdout), nullptr);
    ASSERT_NE(freopen(err_path.c_str(), "w", stderr), nullptr);
    console_write("message\n\r");
    fflush(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    EXPECT_EQ(read_file(out_path), "");
    // Where a terminal can be opened the message goes there, so standard error's content is
    // checked only when there is none.
    int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY);
    if (terminal >= 0)
        close(terminal);
    else
        EXPECT_EQ(read_file(err_path), "message\n\r");
    unlink(out_path.c_str());
    unlink(err_path.c_str());
}

// Counts calls across both break routines. They differ only in their answer: 1 lets the program go
// on, 0 ends it.
int break_calls = 0;
int continue_after_break() {
    ++break_calls;
    return 1;
}
int end_after_break() {
    ++break_calls;
    return 0;
}

// Each case counts the calls of its own break routine from 0.
struct CtrlBreak : ResetAfterEachCase {
    // break_calls is global, so it is zeroed before every case.
    void SetUp() override { break_calls = 0; }
};

TEST_F(CtrlBreak, ARoutineThatAnswersNonZeroLetsTheProgramGoOn) {
    host_set_break_routine(continue_after_break);
    EXPECT_EQ(host_key_status(), 0);
    EXPECT_EQ(break_calls, 0) << "no break pending, no call";
    host_raise_break();
    EXPECT_EQ(host_key_status(), 0);
    EXPECT_EQ(break_calls, 1);
    // A second status call finds nothing pending and calls nothing.
    host_key_status();
    EXPECT_EQ(break_calls, 1) << "the break is delivered once";
}

TEST_F(CtrlBreak, SigintIsHeldUntilTheNextKeyboardStatusCall) {
    host_set_break_routine(continue_after_break);
    // The signal only marks a break as pending. The routine runs later, from inside
    // host_key_status.
    raise(SIGINT);
    EXPECT_EQ(break_calls, 0);
    host_key_status();
    EXPECT_EQ(break_calls, 1);
}

TEST_F(CtrlBreak, ARoutineThatAnswersZeroEndsTheProgramWithStatusZero) {
    // EXPECT_EXIT runs the block in a child process. Exit code 0 can only come from the break
    // ending it, since reaching exit(7) would give 7.
    EXPECT_EXIT(
        {
            host_set_break_routine(end_after_break);
            host_raise_break();
            host_key_status();
            exit(7);  // not reached: the exit list must not run either
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CtrlBreak, WithoutARoutineSigintKeepsItsUsualEffect) {
    // Clearing the routine must restore SIGINT's default action, which kills the child with that
    // signal.
    EXPECT_EXIT(
        {
            host_set_break_routine(continue_after_break);
            host_set_break_routine(nullptr);
            raise(SIGINT);
            exit(7);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

using Idle = ResetAfterEachCase;

TEST_F(Idle, EveryPassUnderTheVirtualClockMovesItOneTick) {
    // Starting two ticks before the day's end shows the count wrapping from HOST_TICKS_PER_DAY - 1
    // to 0.
    host_clock_use_virtual(HOST_TICKS_PER_DAY - 2);
    for (uint32_t expected : {HOST_TICKS_PER_DAY - 1, 0u, 1u, 2u, 3u}) {
        host_idle();
        EXPECT_EQ(host_tick_count(), expected);
    }
    // Under the virtual clock host_busy changes nothing in the count: the next idle pass still
    // moves it by exactly one, from 3 to 4.
    host_busy();
    host_idle();
    EXPECT_EQ(host_tick_count(), 4u);
}

TEST_F(Idle, RealClockSleepsUntilTheNextTickOnceSpinningIsOver) {
    using Clock = std::chrono::steady_clock;
    // host_busy restarts the spinning phase. The three passes after it use that phase up, so the
    // four timed passes all sleep.
    host_busy();
    for (int pass = 0; pass < 3; ++pass) host_idle();  // spinning passes
    for (int pass = 0; pass < 4; ++pass) {
        uint32_t before = host_tick_count();
        auto started = Clock::now();
        host_idle();
        auto slept = Clock::now() - started;
        // Each sleeping pass must return only after the tick has changed, yet well within 150 ms.
        EXPECT_NE(host_tick_count(), before) << "woke before the next tick";
        EXPECT_LT(slept, std::chrono::milliseconds(150));
    }
}

// Five sleeping passes take at least four whole ticks (about 220 ms) unless
// each is woken at once by the break made just before it.
TEST_F(Idle, ABreakWakesTheSleepingWait) {
    using Clock = std::chrono::steady_clock;
    host_set_break_routine(continue_after_break);
    // These passes use up the spinning phase, so each of the five passes below would otherwise
    // sleep for a whole tick.
    for (int pass = 0; pass < 3; ++pass) host_idle();
    auto started = Clock::now();
    for (int pass = 0; pass < 5; ++pass) {
        host_raise_break();
        host_idle();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(150));
}

}  // namespace

TEST(RandomBytes, TwoDrawsDiffer) {
    uint8_t first[16] = {};
    uint8_t second[16] = {};
    // Two 16-byte draws must differ, and the first must not be left all zero, so the buffer really
    // is filled.
    host_random_bytes(first, sizeof first);
    host_random_bytes(second, sizeof second);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    uint8_t zero[16] = {};
    EXPECT_NE(std::memcmp(first, zero, sizeof first), 0);
}
