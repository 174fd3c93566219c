// The test-only reset of the whole stack: each layer's own reset, from the
// top layer down.
#include "net/net_reset.h"

#include "net/net.h"
#include "net/net_internal.h"

void net_reset() {
    stack_reset();
    trace_reset();
    names_reset();
    transport_reset();
    ip_reset();
    link_reset();
    config_reset();
    core_reset();
}
