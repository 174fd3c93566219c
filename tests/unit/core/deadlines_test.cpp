// The tick clock and deadlines, on the virtual clock.
#include <gtest/gtest.h>

#include "core/core.h"
#include "harness.h"
#include "host.h"

namespace {

constexpr uint32_t NOON = HOST_TICKS_PER_DAY / 2;

// The clock is virtual in every case and real again after it.
using Deadlines = ResetAfterEachCase;

TEST_F(Deadlines, SecondsConvertAt1165Per64) {
    host_clock_use_virtual(NOON);
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {65535, 1192941}};
    for (const auto& [seconds, ticks] : cases) {
        EXPECT_EQ(deadline_secs(seconds), NOON + ticks) << seconds << " s";
    }
    EXPECT_EQ(deadline_ticks(0), NOON);
    EXPECT_EQ(deadline_ticks(65535), NOON + 65535);
}

TEST_F(Deadlines, EqualToNowHasNotPassedOneTickLaterHas) {
    host_clock_use_virtual(NOON);
    uint32_t deadline = deadline_ticks(5);
    host_clock_advance(5);
    EXPECT_EQ(deadline_passed(deadline), 0);
    host_clock_advance(1);
    EXPECT_EQ(deadline_passed(deadline), 1);
}

TEST_F(Deadlines, OptionalZeroMeansNone) {
    host_clock_use_virtual(NOON);
    EXPECT_EQ(optional_deadline_secs(0), 0u);
    EXPECT_EQ(optional_deadline_secs(1), NOON + 18);
    EXPECT_EQ(optional_deadline_passed(0), 0);
    EXPECT_EQ(optional_deadline_passed(NOON - 1), 1);
}

// A deadline made at 23:59:59 for 10 seconds and tested on every tick, as
// the wait loops do: the clock goes back to 0 at midnight, the test notices
// and adds a day, and the deadline passes 182 ticks after it was made.
TEST_F(Deadlines, SurvivesMidnight) {
    const uint32_t made_at = HOST_TICKS_PER_DAY - 18;  // 23:59:59
    host_clock_use_virtual(made_at);
    uint32_t deadline = deadline_secs(10);
    ASSERT_EQ(deadline, made_at + 182);

    uint32_t elapsed = 0;
    while (deadline_passed(deadline) == 0 && elapsed < 1000) {
        host_clock_advance(1);
        ++elapsed;
        if (host_tick_count() == 0) {
            EXPECT_EQ(deadline_passed(deadline), 0) << "first test after midnight";
        }
    }
    EXPECT_EQ(elapsed, 183u);  // equal at 182, passed one tick later
    // A deadline made after midnight lies on the same continuous clock.
    uint32_t later = deadline_ticks(10);
    EXPECT_EQ(later, HOST_TICKS_PER_DAY + host_tick_count() + 10);
    EXPECT_EQ(deadline_passed(later), 0);
}

// Without a test before midnight the drop of the high bits is still seen on
// the first test after it.
TEST_F(Deadlines, MidnightNoticedOnFirstLaterTest) {
    host_clock_use_virtual(HOST_TICKS_PER_DAY - 100);
    EXPECT_EQ(deadline_passed(0xFFFFFFFF), 0);  // records bits 16-23 (0x18)
    uint32_t deadline = deadline_ticks(200);
    host_clock_advance(150);  // 50 ticks after midnight
    EXPECT_EQ(deadline_passed(deadline), 0);
    host_clock_advance(51);
    EXPECT_EQ(deadline_passed(deadline), 1);
}

}  // namespace
