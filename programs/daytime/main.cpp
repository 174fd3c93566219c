// daytime [options] server [addminutes]: sets the clock from a TIME server,
// or with -n from an NTP server.
#include <cstdio>
#include <cstdlib>

#include "daytime.h"
#include "sntp.h"
#include "time_text.h"

int main(int argc, char** argv) {
    DaytimeOptions options = daytime_options(argc, argv);
    // The words from the server on, as if no option had been given.
    int words = argc - options.first + 1;
    char** word = argv + options.first - 1;
    if (words < 2) {
        printf("   DAYTIME  server  [addminutes]\n");
        exit(3);
    }
    int64_t offset = offset_from_command_line(words, word);

    net_startup();

    IpAddr server = dns_resolve(word[1]);
    if (server == 0) {
        printf("Could not resolve host '%s'\n", word[1]);
        exit(3);
    }

    int64_t unix_time = 0;
    if (options.sntp) {
        int64_t server_nanos = 0;
        SntpResult result = get_sntp_time(server, options.quiet, &server_nanos);
        if (result == SntpResult::kiss) exit(1);
        if (result == SntpResult::none) {
            printf("Unable to get the time from that host\n");
            exit(1);
        }
        unix_time = sntp_unix_seconds(server_nanos, 0, offset);
    } else {
        uint32_t value = get_time(server, options.quiet);
        if (value == 0) {
            printf("Unable to get the time from that host\n");
            exit(1);
        }
        unix_time = unix_time_from_server(value, offset);
    }
    // -p prints and sets nothing; -p with -s sets and prints what it set.
    if (options.print && !options.quiet) exit(clock_print(unix_time));
    exit(clock_set(unix_time, !options.quiet || options.print));
}
