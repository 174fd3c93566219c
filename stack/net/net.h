// The top of the stack: start-up, shutdown and Ctrl-Break handling. It
// may call every layer below, and it installs the routines through which
// a lower layer calls a higher one.
#pragma once

#include <cstdint>

#include "trace/trace.h"

// Whether the stack is up, the Ctrl-Break policy, and whether start-up
// goes on when BOOTP fails.
struct NetState {
    int16_t stack_started = 0;
    int16_t break_mode = 0;  // bit 0: ignore; bit 4 (0x10): show messages
    int16_t bootp_failure_tolerated = 0;
};
extern NetState net_state;

inline int16_t& stack_started = net_state.stack_started;
inline int16_t& break_mode = net_state.break_mode;
inline int16_t& bootp_failure_tolerated = net_state.bootp_failure_tolerated;

void net_startup();
void net_shutdown();
void stack_init();
void stack_exit_handler();
void install_break_handler(int16_t mode);
int break_handler();

// Installs the routines the lower layers call upward through (the poll
// pass that ARP waits with, the transports' input and timers, the name
// lookup and keywords of the configuration). stack_init calls it; so may
// anything that uses a layer before start-up.
void net_install_hooks();
