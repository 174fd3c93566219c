// probe_names: brings the stack up over the packet driver that ZEPNET_PKTDRV
// names (configuration as usual: the directory in ZEPNET_CFG, else BOOTP when
// no file is found), prints what start-up configured, resolves each name
// given and prints the result, then keeps the stack polling for a while so
// that the peer can ping it.
//
//   probe_names [-stay SECONDS] NAME...
//
// Prints to standard output:
//   config my_ip A netmask M gateway G nameservers N,N hostname H
//   resolve NAME A.B.C.D        (0.0.0.0 when the name was not found)
//   done
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "link/link.h"
#include "zepnet.h"

namespace {

const char* text_of(IpAddr address, char* buffer) { return addr_to_text(buffer, address); }

void print_configuration() {
    char a[16], b[16], c[16];
    printf("config my_ip %s netmask %s gateway %s nameservers ", text_of(my_ip, a),
           text_of(netmask, b), text_of(gateway_count > 0 ? gateway_table[0].router : 0, c));
    if (nameserver_count == 0) printf("none");
    for (int i = 0; i < nameserver_count; ++i) printf("%s%s", i ? "," : "", text_of(nameservers[i], a));
    printf(" hostname %s\n", hostname != nullptr && hostname[0] ? hostname : "(none)");
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int first = 1;
    unsigned stay = 0;
    if (argc > 2 && strcmp(argv[1], "-stay") == 0) {
        stay = static_cast<unsigned>(atoi(argv[2]));
        first = 3;
    }

    net_startup();
    print_configuration();

    for (int i = first; i < argc; ++i) {
        char name[256];
        snprintf(name, sizeof name, "%s", argv[i]);
        IpAddr address = dns_resolve(name);
        char text[16];
        printf("resolve %s %s\n", argv[i], addr_to_text(text, address));
    }

    // Polling answers ARP requests and pings while the peer tests us.
    uint32_t until = deadline_secs(static_cast<uint16_t>(stay));
    while (stay > 0 && !deadline_passed(until)) {
        host_key_status();
        net_poll(nullptr);
    }
    printf("done\n");
    return 0;
}
