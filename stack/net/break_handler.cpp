// The Ctrl-Break policy. A break during an interruptible wait (ARP or name
// resolution) only makes that wait give up; otherwise break_mode decides
// whether it is ignored or ends the program after shutting the stack down.
#include "net/net.h"
#include "net/net_internal.h"

namespace {

constexpr int16_t BREAK_IGNORE = 0x01;
constexpr int16_t BREAK_SHOW_MESSAGE = 0x10;

// Indexed by the ignore bit of break_mode.
const char* const break_messages[2] = {
    "\n\rTerminating program\n\r",
    "\n\rCtrl-Breaks ignored\n\r",
};

}  // namespace

void install_break_handler(int16_t mode) {
    break_mode = mode;
    host_set_break_routine(break_handler);
}

// Non-zero lets the program go on; 0 ends it at once with status 0 (the
// exit list does not run, so the stack is shut down here first).
int break_handler() {
    if (break_interrupts_wait == 1) {
        break_seen = 1;
        if (break_mode & BREAK_SHOW_MESSAGE) console_text("\n\rInterrupting\n\r");
        return 1;
    }
    if (break_mode & BREAK_SHOW_MESSAGE) console_text(break_messages[break_mode & BREAK_IGNORE]);
    if (break_mode & BREAK_IGNORE) return 1;
    net_shutdown();
    return 0;
}
