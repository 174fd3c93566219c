// Routines shared between the host-service files of this directory only:
// the Ctrl-Break signal state, the wake-up pipe and the keyboard watch that
// the idle wait needs.
#pragma once

// When a break is pending: clears it and runs the break routine, which may
// end the program (a result of 0 ends it with status 0).
void host_run_pending_break();

// The read end of the pipe that SIGINT and host_raise_break write to, so a
// blocked idle wait wakes up; -1 while there is none.
int host_wake_fd();
// Empties the wake-up pipe after the idle wait has woken.
void host_wake_drain();

// The terminal descriptor to watch for keys (standard input), or -1 when
// keys are not enabled or standard input is not a terminal.
int host_keyboard_fd();

// Each file's state back to its load-time values; host_reset calls them all.
void host_break_reset();
void host_keyboard_reset();
void host_console_reset();
void host_idle_reset();
void host_clock_reset();
void host_screen_reset();
