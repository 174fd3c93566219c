// The guard every socket record passes before an open routine clears it.
#include <cstdint>
#include <cstdlib>

#include "core/core.h"

// With a flat address space there is no data segment to fit into; what is
// left to check is that the record exists and that record + size does not
// run past the end of the address space. A record that fails ends the
// program with status 3 through the normal exit.
void check_record_fits(const void* record, size_t size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(record);
    if (record != nullptr && start <= UINTPTR_MAX - size) return;
    console_text("ERROR: user stack size error\n");
    std::exit(3);
}
