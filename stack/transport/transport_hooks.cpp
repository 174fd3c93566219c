// The state UDP and TCP share: the IP identification counter, and the
// trace's view of every datagram the transports send or receive (none until
// the trace installs its routines).
#include "transport/udp.h"
#include "transport/udp_internal.h"

TransportState transport_state;

// Back to the values the program is loaded with (for tests): no trace.
void transport_hooks_reset() {
    transport_state = TransportState{};
}
