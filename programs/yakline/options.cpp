// The yakline program's command line: only --help and --version, read
// before the stack starts.
#include "common/options.h"
#include "yakline.h"

namespace {

constexpr const char* HELP =
    "Usage: yakline [[remote_user_id@]remote_host [my_user_id]]\n"
    "Talks line by line with another user over TCP port 23; without a host it\n"
    "waits for a call.\n"
    "\n"
    "Options:\n"
    "      --help    print this help and exit\n"
    "      --version print the version and exit\n"
    "Options come before the host; later words are taken as they are.\n"
    "\n"
    "Environment:\n"
    "  ZEPNET_PKTDRV   the network device (tap:NAME, tun:NAME or packet:IFACE)\n"
    "  ZEPNET_CFG      the directory that holds ZEPNET.CFG\n"
    "  ZEPNET_CONSOLE  a file for the stack's own messages\n"
    "  ZEPNET_PCAP     write every frame to this pcap file\n";

}  // namespace

// Every option that next() yields is refused through unknown(); rest() gives the index of the
// first non-option word, which main uses to shift argv so the host becomes argv[1].
int yakline_options(int argc, char** argv) {
    OptionReader reader(argc, argv, "yakline", HELP);
    while (reader.next()) reader.unknown();
    return reader.rest();
}
