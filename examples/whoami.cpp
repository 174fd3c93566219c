// whoami: brings the stack up over the packet driver that ZEPNET_PKTDRV
// names, with the configuration file (or BOOTP) as the programs use it, and
// prints the library's version, this host's Ethernet and IP addresses.
//
//   ZEPNET_PKTDRV=tap:zt0 ZEPNET_CFG=DIR whoami
#include <cstdio>

#include "zepnet.h"
#include "zepnet_version.h"

int main() {
    std::printf("ZepNet %s\n", ZEPNET_VERSION);
    net_startup();  // says why and exits with status 1 without a driver

    const uint8_t* hw = my_hw_addr.bytes;
    std::printf("ethernet %02x:%02x:%02x:%02x:%02x:%02x\n", hw[0], hw[1], hw[2], hw[3], hw[4],
                hw[5]);
    char text[16];
    std::printf("address %s\n", addr_to_text(text, get_my_ip()));
    return 0;
}
