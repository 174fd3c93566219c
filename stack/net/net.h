// The top of the stack: start-up, shutdown and Ctrl-Break handling. It
// may call every layer below, and it installs the routines through which
// a lower layer calls a higher one.
#pragma once

#include <cstdint>

#include "trace/trace.h"

extern int16_t stack_started;
extern int16_t break_mode;
extern int16_t bootp_failure_tolerated;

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
