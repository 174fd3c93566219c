// The interrupt-vector table and the software interrupt that reaches a
// packet driver through it.
#include "pktdrv.h"

#include "resident_driver.h"

namespace {

PktVector vectors[256];
bool driver_loaded = false;  // a driver was loaded, or a test installed one
int (*driver_deliver)(int) = nullptr;
int (*driver_wait_fd)() = nullptr;

}  // namespace

PktVector pktdrv_read_vector(unsigned number) {
    if (!driver_loaded) {
        // Set before loading, so a load that fails or installs nothing is not tried again until
        // pktdrv_reset.
        driver_loaded = true;
        host_load_resident_driver();
    }
    // A number of 256 or more reads as an empty vector, as if nothing were installed.
    return number < 256 ? vectors[number] : PktVector{};
}

void pktdrv_set_vector(unsigned number, PktVector vector) {
    // Marks the table as loaded even for an out-of-range number, so a later read never loads the
    // resident driver over a test's vectors.
    driver_loaded = true;
    if (number < 256) vectors[number] = vector;
}

void pktdrv_interrupt(unsigned number, PktRegisters& regs) {
    if (number >= 256 || vectors[number].service == nullptr) {
        regs.carry = true;
        return;
    }
    vectors[number].service(regs);
}

int pktdrv_deliver(int max_frames) {
    // Without hooks, or with max_frames of 0 or less, nothing is delivered and the count is 0.
    return driver_deliver != nullptr && max_frames > 0 ? driver_deliver(max_frames) : 0;
}

int pktdrv_wait_fd() {
    return driver_wait_fd != nullptr ? driver_wait_fd() : -1;
}

void pktdrv_set_driver_hooks(int (*deliver)(int), int (*wait_fd)()) {
    driver_deliver = deliver;
    driver_wait_fd = wait_fd;
}

void pktdrv_reset() {
    for (auto& vector : vectors) vector = PktVector{};
    driver_deliver = nullptr;
    driver_wait_fd = nullptr;
    // Cleared last so the next vector read loads the resident driver again.
    driver_loaded = false;
}
