// Random bytes from the system, for values that an outsider must not be able
// to guess (the key of TCP's initial sequence numbers).
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host.h"

namespace {

bool fill_from_getrandom(uint8_t* out, size_t count) {
    while (count > 0) {
        ssize_t got = getrandom(out, count, GRND_NONBLOCK);
        if (got <= 0) return false;
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool fill_from_urandom(uint8_t* out, size_t count) {
    int file = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    bool whole = true;
    while (count > 0) {
        ssize_t got = read(file, out, count);
        if (got <= 0) {
            whole = false;
            break;
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
    close(file);
    return whole;
}

// Neither source answered: the clocks and the process number, stirred. Weak,
// but never the same two runs in a row.
void fill_from_clocks(uint8_t* out, size_t count) {
    timespec monotonic{};
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &wall);
    uint64_t state = static_cast<uint64_t>(monotonic.tv_nsec) ^
                     (static_cast<uint64_t>(wall.tv_sec) << 20) ^
                     static_cast<uint64_t>(wall.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 40);
    for (size_t i = 0; i < count; ++i) {
        // splitmix64 steps
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out[i] = static_cast<uint8_t>(z ^ (z >> 31));
    }
}

}  // namespace

void host_random_bytes(void* buffer, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (fill_from_getrandom(out, count)) return;
    if (fill_from_urandom(out, count)) return;
    fill_from_clocks(out, count);
}
