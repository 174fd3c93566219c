// The time-out clock. The host's tick count runs at 1165/64 ticks a second
// and goes back to 0 at midnight; the stack's own clock is that count plus
// day_offset, which grows by one day each time the deadline test notices
// the count has gone back past midnight. Deadlines are values on this
// continuous clock; 0 means "no deadline" where one is optional.
#include "host.h"
#include "core/core.h"
#include "core/core_reset.h"

namespace {

struct DeadlineClock {
    uint32_t day_offset = 0;     // ticks added for each midnight seen
    uint8_t last_tick_high = 0;  // bits 16-23 of the tick count at the last test
};
DeadlineClock deadline_clock;

uint32_t& day_offset = deadline_clock.day_offset;
uint8_t& last_tick_high = deadline_clock.last_tick_high;

uint32_t clock_after(uint32_t ticks) {
    return ticks + host_tick_count() + day_offset;
}

}  // namespace

uint32_t deadline_ticks(uint16_t ticks) {
    return clock_after(ticks);
}

// Seconds become ticks as n * 1165 / 64 (n * 18.203125), rounded down.
uint32_t deadline_secs(uint16_t seconds) {
    return clock_after((static_cast<uint32_t>(seconds) * 1165u) >> 6);
}

// 1 once the clock has gone past the deadline; a deadline equal to the
// clock has not passed yet. Only this routine notices midnight: bits 16-23
// of the tick count climb from 0x00 to 0x18 over a day, so seeing them
// smaller than last time means the count went back to 0.
int deadline_passed(uint32_t deadline) {
    uint32_t count = host_tick_count();
    uint8_t high = static_cast<uint8_t>(count >> 16);
    if (high != last_tick_high) {
        if (high < last_tick_high) day_offset += HOST_TICKS_PER_DAY;
        last_tick_high = high;
    }
    uint32_t now = count + day_offset;
    return deadline < now ? 1 : 0;
}

uint32_t optional_deadline_secs(uint16_t seconds) {
    return seconds == 0 ? 0 : deadline_secs(seconds);
}

int optional_deadline_passed(uint32_t deadline) {
    return deadline == 0 ? 0 : deadline_passed(deadline);
}

// Back to the values the program is loaded with (for tests).
void deadline_reset() {
    deadline_clock = DeadlineClock{};
}
