// The two flags an interruptible wait (ARP or name resolution) shares with
// the Ctrl-Break handler: the wait raises the first while it runs, and the
// handler sets the second when a break hits it.
#include "core/core.h"
#include "core/core_reset.h"

BreakFlags break_flags;

// Back to the values the program is loaded with (for tests).
void break_flags_reset() {
    break_flags = BreakFlags{};
}
