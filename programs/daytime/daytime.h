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
    bool sntp = false;    // -n: ask an NTP server (UDP port 123) instead
    int first = 1;        // argv index of the server
};

// Reads the options; --help, --version and mistakes end the program.
DaytimeOptions daytime_options(int argc, char** argv);

// The server's 32-bit count of seconds since 1900, or 0 when none was had
// (its messages are already printed). With quiet, the progress lines
// ("waiting...", "connected") are left out.
uint32_t get_time(IpAddr server, bool quiet = false);

enum class SntpResult { time, none, kiss };

// Asks the NTP server for its time with one SNTP request. time: the
// server's Unix time in nanoseconds, as of the reply's arrival, is in
// *server_nanos. none: no usable reply within sock_delay seconds (the
// messages, as get_time's, are printed). kiss: the server refused with a
// kiss-o'-death, and a line naming its code is printed.
SntpResult get_sntp_time(IpAddr server, bool quiet, int64_t* server_nanos);

// Sets the clock to the Unix time (or writes it to ZEPNET_CLOCK_FILE) and,
// with report, prints "Time set to ..."; the exit status: 0 set, 1 not set
// (the reason printed).
int clock_set(int64_t unix_time, bool report = true);

// Prints "Time is ..." with the Unix time as local time, setting nothing;
// the exit status as for clock_set.
int clock_print(int64_t unix_time);
