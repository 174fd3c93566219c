// Keyboard status, the counterpart of the DOS keyboard-status call: it
// first gives a pending Ctrl-Break to the break routine, then tells whether
// a key is waiting on the terminal. Keys are looked at only after the
// program asked for them, and only when standard input is a terminal.
#include <poll.h>
#include <unistd.h>

#include "host.h"
#include "host_internal.h"

namespace {

bool keys_enabled = false;
bool input_is_terminal = false;

}  // namespace

void host_keyboard_enable(bool on) {
    keys_enabled = on;
    input_is_terminal = on && isatty(STDIN_FILENO) == 1;
}

int host_keyboard_fd() {
    return keys_enabled && input_is_terminal ? STDIN_FILENO : -1;
}

int host_key_status() {
    host_run_pending_break();
    int fd = host_keyboard_fd();
    if (fd < 0) return 0;
    struct pollfd watch {fd, POLLIN, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0 ? 1 : 0;
}

// Back to the load-time state (for tests): keys not looked at.
void host_keyboard_reset() {
    keys_enabled = false;
    input_is_terminal = false;
}
