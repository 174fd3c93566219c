// The daytime program's time arithmetic and its time text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "../../../programs/daytime/time_text.h"

namespace {

// unix_time_from_server maps the 32-bit TIME value into the same 1968 to 2104 window as NTP, then
// adds the offset in seconds. For example, 0xD9BC9680 = 3653015168, and 3653015168 - 2208988800 =
// 1444026368.
TEST(DaytimeTime, ServerValueToUnixTime) {
    struct Case {
        uint32_t value;
        int64_t offset;
        int64_t unix_time;
    };
    // The last case shows the offset is added after the era is chosen: 0 maps to 2085978496, and
    // minus 60 stays just before the wrap instead of going back to 1900.
    const Case cases[] = {
        {0xD9BC9680u, 0, 1444026368},            // 2015-10-05 06:26:08 UTC
        {0xD9BC9680u, 60 * 60, 1444029968},      // +60 minutes
        {0xD9BC9680u, -30 * 60, 1444024568},     // -30 minutes
        {0x80000000u, 0, -61505152},             // 1968-01-20, the start of the current half
        {0xFFFFFFFFu, 0, 2085978495},            // 2036-02-07 06:28:15, the last second before the wrap
        {0x00000000u, 0, 2085978496},            // 2036-02-07 06:28:16, the wrap itself
        {0x00000001u, 0, 2085978497},
        {0x7FFFFFFFu, 0, 4233462143},            // 2104-02-26, the end of the next era's half
        {0x00000000u, -60, 2085978436},          // an offset reaching back over the wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unix_time_from_server(c.value, c.offset), c.unix_time) << std::hex << c.value;
    }
}

// Like atol, leading spaces and one sign are taken, digits are read up to the first non-digit, and
// no digits gives 0. The count is then minutes times 60, held at plus or minus MINUTES_BOUND
// minutes, so "  7x" gives 420.
TEST(DaytimeTime, MinutesReadLikeAtol) {
    struct Case {
        const char* text;
        int64_t seconds;
    };
    const Case cases[] = {
        {"60", 3600},
        {"-30", -1800},
        {"+5", 300},
        {"  7x", 420},
        {"x7", 0},
        {"", 0},
        {"-", 0},
        {"99999999999999999999999", MINUTES_BOUND * 60},   // held at the bound, no overflow
        {"-99999999999999999999999", -MINUTES_BOUND * 60},
    };
    for (const Case& c : cases) EXPECT_EQ(minutes_text_to_seconds(c.text), c.seconds) << '"' << c.text << '"';
}

// Minutes are read only when the argument count is exactly 3. With a fourth word the "60" is
// ignored and the offset is 0.
TEST(DaytimeTime, MinutesOnlyAsTheThirdOfThreeWords) {
    char program[] = "daytime", server[] = "timehost", minutes[] = "60", extra[] = "extra";
    char* two[] = {program, server, nullptr};
    char* three[] = {program, server, minutes, nullptr};
    char* four[] = {program, server, minutes, extra, nullptr};
    EXPECT_EQ(offset_from_command_line(2, two), 0);
    EXPECT_EQ(offset_from_command_line(3, three), 3600);
    EXPECT_EQ(offset_from_command_line(4, four), 0);
}

// Sets TZ and calls tzset so that localtime_r uses that zone. TZ is left set for whatever runs
// afterwards.
std::string local_text(const char* zone, int64_t unix_time) {
    setenv("TZ", zone, 1);
    tzset();
    time_t seconds = static_cast<time_t>(unix_time);
    struct tm local {};
    // On failure, returns a text that no expected time text can match.
    if (localtime_r(&seconds, &local) == nullptr) return "localtime failed";
    char text[TIME_TEXT_SIZE];
    format_time_text(local, text);
    return text;
}

TEST(DaytimeTime, LocalTimeText) {
    struct Case {
        const char* zone;
        int64_t unix_time;
        const char* text;
    };
    // The day is zero-padded ("05"). In October EST5EDT is on daylight time, four hours behind
    // UTC. The 2104 case needs a time_t wider than 32 bits.
    const Case cases[] = {
        {"UTC", 694602423, "Sun Jan 05 09:07:03 1992\n"},    // two-digit day and hour with zeros
        {"UTC", 1444026368, "Mon Oct 05 06:26:08 2015\n"},
        {"EST5EDT", 1444026368, "Mon Oct 05 02:26:08 2015\n"},  // daylight saving applied
        {"UTC", 2085978496, "Thu Feb 07 06:28:16 2036\n"},
        {"UTC", 4233462143, "Tue Feb 26 09:42:23 2104\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(local_text(c.zone, c.unix_time), c.text) << c.zone;
}

}  // namespace
