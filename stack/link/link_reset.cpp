// The test-only reset of the link layer: each file's state back to the values
// the program is loaded with. net_reset calls it. The driver is not called.
#include "link/link.h"
#include "link/link_internal.h"

void link_reset() {
    arp_reset();
    gateway_reset();
    driver_reset();
    framing_reset();
    receive_pool_reset();
}
