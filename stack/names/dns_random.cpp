// Query IDs and source ports that an outsider cannot predict. A fixed or
// guessable ID and port would let any host that can send UDP with the
// nameserver's address forge an answer, so every nameserver turn draws a
// fresh ID and a fresh port from the system's random source.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "dns_internal.h"

namespace {

bool read_urandom(uint16_t* value) {
    int file = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    ssize_t got = read(file, value, sizeof *value);
    close(file);
    return got == static_cast<ssize_t>(sizeof *value);
}

uint16_t random16() {
    uint16_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    if (read_urandom(&value)) return value;
    // Neither source answered (a system without either): fall back to the
    // clock and the last ID, which is weak but never a constant.
    static uint16_t last = 0;
    uint32_t now = deadline_ticks(0);
    last = static_cast<uint16_t>(last * 31421u + (now ^ (now >> 16)) + 6927u);
    return last;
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
