// Ctrl-Break: SIGINT plays the part of the DOS break key. The signal only
// marks a break as pending (and writes a byte to a pipe so that an idle
// wait wakes up); the break routine itself runs later, from
// host_key_status(), as DOS runs its break handler only inside a DOS call.
//
// While no break routine is set, SIGINT keeps its default action and ends
// the program as usual. While one is set, three SIGINTs that arrive before
// the first was taken restore the default action, so the next one ends a
// program that is stuck outside every wait loop.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "host.h"
#include "host_internal.h"

namespace {

constexpr int UNTAKEN_BREAKS_BEFORE_DEFAULT = 3;

volatile sig_atomic_t breaks_pending = 0;
HostBreakRoutine break_routine = nullptr;
int wake_pipe[2] = {-1, -1};

void make_wake_pipe() {
    if (wake_pipe[0] >= 0) return;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        wake_pipe[0] = -1;
        wake_pipe[1] = -1;
    }
}

// Async-signal-safe: touches only the flag, the pipe and the disposition.
void mark_break() {
    int saved_errno = errno;
    if (breaks_pending < UNTAKEN_BREAKS_BEFORE_DEFAULT) breaks_pending = breaks_pending + 1;
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe already wakes
        (void)ignored;
    }
    errno = saved_errno;
}

void on_interrupt_signal(int) {
    mark_break();
    if (breaks_pending >= UNTAKEN_BREAKS_BEFORE_DEFAULT) signal(SIGINT, SIG_DFL);
}

void set_interrupt_action(bool caught) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (caught) {
        action.sa_handler = on_interrupt_signal;
        action.sa_flags = SA_RESTART;
    } else {
        action.sa_handler = SIG_DFL;
    }
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void host_set_break_routine(HostBreakRoutine routine) {
    make_wake_pipe();
    break_routine = routine;
    set_interrupt_action(routine != nullptr);
}

void host_raise_break() {
    make_wake_pipe();
    mark_break();
}

// Without a routine a pending break ends the program as an ordinary Ctrl-C
// does.
void host_run_pending_break() {
    if (breaks_pending == 0) return;
    breaks_pending = 0;
    if (break_routine != nullptr) set_interrupt_action(true);  // undo an escalation
    if (break_routine == nullptr) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        host_exit_now(0);
    }
    if (break_routine() == 0) host_exit_now(0);
}

int host_wake_fd() {
    return wake_pipe[0];
}

void host_wake_drain() {
    if (wake_pipe[0] < 0) return;
    char bytes[64];
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

// Back to the load-time state (for tests): no break routine, SIGINT's
// default action, no break pending. The wake-up pipe stays open.
void host_break_reset() {
    break_routine = nullptr;
    set_interrupt_action(false);
    breaks_pending = 0;
    host_wake_drain();
}
