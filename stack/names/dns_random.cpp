// Query IDs and source ports that an outsider cannot predict. A fixed or
// guessable ID and port would let any host that can send UDP with the
// nameserver's address forge an answer, so every nameserver turn draws a
// fresh ID and a fresh port from the host's random source.
#include "names/dns_internal.h"

namespace {

uint16_t random16() {
    uint16_t value = 0;
    host_random_bytes(&value, sizeof value);
    return value;
}

}  // namespace

uint16_t dns_new_query_id() { return random16(); }

uint16_t dns_new_source_port() {
    // Nearly every draw is usable; the bound only guards a source that keeps
    // giving low or taken numbers.
    for (int draw = 0; draw < 64; ++draw) {
        uint16_t port = random16();
        if (port >= DNS_FIRST_SOURCE_PORT && !local_port_in_use(port)) return port;
    }
    return pick_local_port();
}
