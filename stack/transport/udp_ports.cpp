// Choosing a free local port for UDP and TCP.
#include "transport/udp.h"
#include "transport/udp_internal.h"

namespace {

constexpr uint16_t FIRST_FREE_PORT = 1024;

}  // namespace

bool local_port_in_use(uint16_t port) {
    for (const SockCommon* s = udp_sockets; s != nullptr; s = s->next)
        if (s->local_port == port) return true;
    for (const SockCommon* s = tcp_sockets; s != nullptr; s = s->next)
        if (s->local_port == port) return true;
    return false;
}

uint16_t pick_local_port() {
    // Two readings of the clock make a starting point that differs from run
    // to run.
    uint32_t first = deadline_secs(0);
    uint32_t second = deadline_secs(0);
    uint16_t port = static_cast<uint16_t>((first & 0xFFFF) + (second >> 16));
    do {
        ++port;
        if (port < FIRST_FREE_PORT) port = static_cast<uint16_t>(port + FIRST_FREE_PORT);
    } while (local_port_in_use(port));
    return port;
}
