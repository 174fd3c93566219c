// The test-only reset of TCP and UDP: each file's state back to the values
// the program is loaded with. net_reset calls it.
#include "transport/tcp_internal.h"
#include "transport/udp.h"
#include "transport/udp_internal.h"

void transport_reset() {
    tcp_isn_reset();
    tcp_timers_reset();
    transport_hooks_reset();
}
