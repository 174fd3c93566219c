// The two flags an interruptible wait (ARP or name resolution) shares with
// the Ctrl-Break handler: the wait raises the first while it runs, and the
// handler sets the second when a break hits it.
#include "core/core.h"
#include "core/core_reset.h"

int16_t break_interrupts_wait = 0;   // 1 while an interruptible wait runs
int16_t break_seen = 0;              // set when a break hit such a wait

// Back to the values the program is loaded with (for tests).
void break_flags_reset() {
    break_interrupts_wait = 0;
    break_seen = 0;
}
