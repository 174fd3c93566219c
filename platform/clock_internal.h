// What the idle wait needs to know about the tick clock.
#pragma once

// Milliseconds until the real clock's next tick begins (at least 1).
int host_clock_millis_to_next_tick();
