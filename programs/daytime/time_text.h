// The arithmetic and text of the daytime program, kept free of the stack so
// that it can be checked on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// Seconds from 1900-01-01 to 1970-01-01 (25,567 days).
constexpr int64_t SECONDS_1900_TO_1970 = 2208988800LL;
// The 32-bit count of seconds since 1900 wraps on 2036-02-07 06:28:16 UTC.
constexpr int64_t TIME_ERA_LENGTH = 0x100000000LL;
constexpr uint32_t TIME_ERA_HALF = 0x80000000u;

// Unix time from the server's value, in 64 bits. A value below 2^31 belongs
// to the era that starts when the count wraps in 2036; today's values (above
// 2^31 since 1968) are unchanged.
inline int64_t unix_time_from_server(uint32_t value, int64_t offset_seconds) {
    int64_t seconds = value;
    if (value < TIME_ERA_HALF) seconds += TIME_ERA_LENGTH;
    return seconds - SECONDS_1900_TO_1970 + offset_seconds;
}

// Minutes are read as atol reads them: leading white space, an optional
// sign, decimal digits up to the first other character, 0 when there are
// none. Magnitudes beyond any clock's reach are held at a bound instead of
// overflowing.
constexpr int64_t MINUTES_BOUND = 1000000000000000LL;  // 10^15 minutes

inline int64_t minutes_text_to_seconds(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t minutes = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (minutes < MINUTES_BOUND) minutes = minutes * 10 + (*text - '0');
    }
    if (minutes > MINUTES_BOUND) minutes = MINUTES_BOUND;
    return (negative ? -minutes : minutes) * 60;
}

// The offset is taken only when the minutes are the last of exactly three
// words (program, server, minutes).
inline int64_t offset_from_command_line(int argc, char** argv) {
    return argc == 3 ? minutes_text_to_seconds(argv[2]) : 0;
}

// "Www Mmm dd hh:mm:ss yyyy\n" with English names, whatever the locale.
constexpr int TIME_TEXT_SIZE = 40;

inline void format_time_text(const struct tm& local, char (&text)[TIME_TEXT_SIZE]) {
    static const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = local.tm_wday >= 0 && local.tm_wday < 7 ? day_names[local.tm_wday] : "???";
    const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? month_names[local.tm_mon] : "???";
    snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04lld\n", day, month, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(local.tm_year) + 1900);
}
