// The trace's view of every datagram the transports send or receive: none
// until the trace installs its routines.
#include "transport/udp.h"

TransportHook transmit_hook = nullptr;
TransportHook receive_hook = nullptr;
