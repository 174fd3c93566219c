// The tick clock: 1165/64 ticks a second counted from local midnight and
// wrapping at the end of the day, as the PC's timer count did.
//
// The real clock starts at the local time of day when it is first read and
// then follows CLOCK_MONOTONIC, so setting the wall clock never moves it.
// The virtual clock moves only when a test (or an idle pass) moves it.
#include <time.h>

#include "clock_internal.h"
#include "host.h"
#include "host_internal.h"

namespace {

constexpr unsigned __int128 NANOS_PER_TICK_NUMERATOR = 64'000'000'000ULL;  // ns x 1165
constexpr uint64_t TICKS_PER_SECOND_NUMERATOR = 1165;

bool virtual_clock = false;
uint32_t virtual_tick = 0;

bool real_started = false;
uint64_t real_start_nanos = 0;   // monotonic time at the first reading
uint64_t real_base_nanos = 0;    // local time of day at the first reading

uint64_t monotonic_nanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Nanoseconds since the clock's midnight, on the monotonic scale.
uint64_t real_nanos_since_midnight() {
    if (!real_started) {
        real_started = true;
        real_start_nanos = monotonic_nanos();
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        time_t seconds = wall.tv_sec;
        tm local{};
        localtime_r(&seconds, &local);
        uint64_t of_day = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
        real_base_nanos = of_day * 1'000'000'000ULL + static_cast<uint64_t>(wall.tv_nsec);
    }
    return real_base_nanos + (monotonic_nanos() - real_start_nanos);
}

// nanos * 1165 / 64e9, rounded down, taken as whole units of 64 seconds
// (1165 ticks each) plus the rest: both divisions are by a 64-bit constant,
// which the compiler turns into a multiplication, and the rest times 1165
// stays below 2^64. Every clock reading comes here.
uint64_t ticks_from_nanos(uint64_t nanos) {
    constexpr auto NANOS_PER_UNIT = static_cast<uint64_t>(NANOS_PER_TICK_NUMERATOR);
    return nanos / NANOS_PER_UNIT * TICKS_PER_SECOND_NUMERATOR +
           nanos % NANOS_PER_UNIT * TICKS_PER_SECOND_NUMERATOR / NANOS_PER_UNIT;
}

}  // namespace

uint32_t host_tick_count() {
    if (virtual_clock) return virtual_tick;
    return static_cast<uint32_t>(ticks_from_nanos(real_nanos_since_midnight()) % HOST_TICKS_PER_DAY);
}

int host_clock_millis_to_next_tick() {
    if (virtual_clock) return 0;
    uint64_t nanos = real_nanos_since_midnight();
    uint64_t next_tick = ticks_from_nanos(nanos) + 1;
    auto next_nanos = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(next_tick) * NANOS_PER_TICK_NUMERATOR + TICKS_PER_SECOND_NUMERATOR - 1) /
        TICKS_PER_SECOND_NUMERATOR);
    uint64_t millis = (next_nanos - nanos + 999'999) / 1'000'000;
    return millis < 1 ? 1 : static_cast<int>(millis);
}

void host_clock_use_virtual(uint32_t start_tick) {
    virtual_clock = true;
    virtual_tick = start_tick % HOST_TICKS_PER_DAY;
}

void host_clock_set(uint32_t tick) {
    if (virtual_clock) virtual_tick = tick % HOST_TICKS_PER_DAY;
}

void host_clock_advance(uint32_t ticks) {
    if (virtual_clock) virtual_tick = static_cast<uint32_t>((uint64_t{virtual_tick} + ticks) % HOST_TICKS_PER_DAY);
}

bool host_clock_is_virtual() {
    return virtual_clock;
}

// Back to the load-time state (for tests): the real clock. Its first
// reading is kept, so it goes on counting from where it was.
void host_clock_reset() {
    virtual_clock = false;
    virtual_tick = 0;
}
