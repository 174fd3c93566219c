// The daytime program: asks a TIME server (TCP port 37) for the seconds
// since 1900 and sets the clock from them.
#pragma once

#include <cstdint>

#include "zepnet.h"

constexpr uint16_t TIME_PORT = 37;

// The server's 32-bit count of seconds since 1900, or 0 when none was had
// (its messages are already printed).
uint32_t get_time(IpAddr server);

// Sets the clock to the Unix time (or writes it to ZEPNET_CLOCK_FILE) and
// prints "Time set to ..."; the exit status: 0 set, 1 not set (the reason
// printed).
int clock_set(int64_t unix_time);
