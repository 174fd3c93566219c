// The trace's view of every datagram the transports send or receive: none
// until the trace installs its routines.
#include "transport/udp.h"
#include "transport/udp_internal.h"

TransportHook transmit_hook = nullptr;
TransportHook receive_hook = nullptr;

// Back to the values the program is loaded with (for tests): no trace.
void transport_hooks_reset() {
    transmit_hook = nullptr;
    receive_hook = nullptr;
}
