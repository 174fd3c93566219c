// The test-only reset of IP and ICMP: each file's state back to the values
// the program is loaded with. net_reset calls it.
#include "ip/icmp_internal.h"
#include "ip/ip.h"
#include "ip/ip_header.h"

void ip_reset() {
    icmp_reset();
    poll_reset();
}
