// Byte order: the host is little-endian, the wire big-endian; one routine
// converts in either direction.
#include "core/core.h"

uint32_t byte_swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

uint16_t byte_swap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}
