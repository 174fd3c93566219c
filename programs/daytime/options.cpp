// The daytime program's command line: its options, read before the stack
// starts.
#include "common/options.h"
#include "daytime.h"

namespace {

// Printed whole by --help, which OptionReader::next answers before the stack starts and then ends
// the program with status 0.
constexpr const char* HELP =
    "Usage: daytime [options] server [addminutes]\n"
    "Sets the clock from the TIME server (TCP port 37), or with -n from the NTP\n"
    "server (UDP port 123), addminutes minutes ahead.\n"
    "\n"
    "Options:\n"
    "  -n, --sntp    ask the NTP server with one SNTP request instead\n"
    "  -p, --print   get the time and print it; set nothing\n"
    "  -s, --quiet   set the clock without printing\n"
    "      --help    print this help and exit\n"
    "      --version print the version and exit\n"
    "Options come before the server; later words are taken as they are.\n"
    "\n"
    "Environment:\n"
    "  ZEPNET_PKTDRV      the network device (tap:NAME, tun:NAME or packet:IFACE)\n"
    "  ZEPNET_CFG         the directory that holds ZEPNET.CFG\n"
    "  ZEPNET_CONSOLE     a file for the stack's own messages\n"
    "  ZEPNET_PCAP        write every frame to this pcap file\n"
    "  ZEPNET_CLOCK_FILE  write the time to this file instead of setting the clock\n";

}  // namespace

// Flags may repeat and combine: "daytime -p -s host" sets both print and quiet, so main sets the
// clock and prints what it set.
DaytimeOptions daytime_options(int argc, char** argv) {
    OptionReader reader(argc, argv, "daytime", HELP);
    DaytimeOptions options;
    while (reader.next()) {
        if (reader.is("-n", "--sntp")) {
            options.sntp = true;
        } else if (reader.is("-p", "--print")) {
            options.print = true;
        } else if (reader.is("-s", "--quiet")) {
            options.quiet = true;
        } else {
            // unknown() exits with status 2, so done() below never runs for that word.
            reader.unknown();
        }
        // None of these flags calls value(), so "--quiet=x" ends the program here with status 2.
        reader.done();
    }
    // For "daytime -n host 5", rest() is 2 (at "host"), and main's word[1] is the server.
    options.first = reader.rest();
    return options;
}
