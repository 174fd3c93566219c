// The test-only reset of IP and ICMP: their state back to the values the
// program is loaded with. net_reset calls it.
#include "ip/ip.h"

void ip_reset() {
    ip_state = IpState{};
}
