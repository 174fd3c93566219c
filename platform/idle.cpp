// The idle wait of the poll loop. A few idle passes in a row spin, so that
// a burst of traffic is served without delay; after that each idle pass
// sleeps in poll() until a frame is readable on the driver, a key waits (when
// keys are enabled), a signal arrives, or the next clock tick begins, so a
// program that waits never burns a processor. Under the virtual clock
// nothing sleeps: every idle pass moves the clock on by one tick.
#include <poll.h>

#include "clock_internal.h"
#include "host.h"
#include "host_internal.h"
#include "pktdrv.h"

namespace {

constexpr int SPINNING_IDLE_PASSES = 3;
// Bounds on one sleep, in milliseconds: at least 1 so that a tick that is
// just about to begin is not spun for, at most a few ticks as a safeguard.
constexpr int SHORTEST_SLEEP_MS = 1;
constexpr int LONGEST_SLEEP_MS = 200;

int idle_passes = 0;

void sleep_until_something_happens() {
    struct pollfd watched[3];
    nfds_t count = 0;
    const int candidates[] = {pktdrv_wait_fd(), host_keyboard_fd(), host_wake_fd()};
    for (int fd : candidates) {
        if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
    }
    int timeout = host_clock_millis_to_next_tick();
    if (timeout < SHORTEST_SLEEP_MS) timeout = SHORTEST_SLEEP_MS;
    if (timeout > LONGEST_SLEEP_MS) timeout = LONGEST_SLEEP_MS;
    poll(watched, count, timeout);
    host_wake_drain();
}

}  // namespace

void host_idle() {
    if (host_clock_is_virtual()) {
        host_clock_advance(1);
        return;
    }
    if (idle_passes < SPINNING_IDLE_PASSES) {
        ++idle_passes;
        return;
    }
    sleep_until_something_happens();
}

void host_busy() {
    idle_passes = 0;
}

// Back to the load-time state (for tests).
void host_idle_reset() {
    idle_passes = 0;
}
