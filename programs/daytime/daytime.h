// The daytime program: asks a TIME server (TCP port 37) for the seconds
// since 1900 and sets the clock from them.
#pragma once

#include <cstdint>

#include "zepnet.h"

constexpr uint16_t TIME_PORT = 37;

// What the options ask for. Without any, the program shows its progress,
// sets the clock and prints the time it set.
struct DaytimeOptions {
    bool print = false;   // -p: print the time; set nothing unless -s is given too
    bool quiet = false;   // -s: set the clock, print nothing but errors
    int first = 1;        // argv index of the server
};

// Reads the options; --help, --version and mistakes end the program.
DaytimeOptions daytime_options(int argc, char** argv);

// The server's 32-bit count of seconds since 1900, or 0 when none was had
// (its messages are already printed). With quiet, the progress lines
// ("waiting...", "connected") are left out.
uint32_t get_time(IpAddr server, bool quiet = false);

// Sets the clock to the Unix time (or writes it to ZEPNET_CLOCK_FILE) and,
// with report, prints "Time set to ..."; the exit status: 0 set, 1 not set
// (the reason printed).
int clock_set(int64_t unix_time, bool report = true);

// Prints "Time is ..." with the Unix time as local time, setting nothing;
// the exit status as for clock_set.
int clock_print(int64_t unix_time);
