// Copying and comparing byte ranges.
#include <cstring>

#include "core/core.h"

// Copies count bytes from source to destination (note the order). Callers
// may move data down within one buffer (the send buffer after an
// acknowledgement), so the copy is made safe for overlapping ranges.
void block_copy(const void* source, void* destination, uint16_t count) {
    if (count == 0) return;
    std::memmove(destination, source, count);
}

// 0 when all count bytes are equal, 1 at the first difference.
int block_compare(const void* first, const void* second, uint16_t count) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    for (uint16_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return 1;
    }
    return 0;
}
