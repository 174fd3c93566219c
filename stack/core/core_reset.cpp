// The test-only reset of the core: each file's state back to the values
// the program is loaded with. net_reset calls it.
#include "core/core.h"
#include "core/core_reset.h"

void core_reset() {
    deadline_reset();
    break_flags_reset();
    socket_lists_reset();
}
