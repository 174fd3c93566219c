// Host/network byte order for programs: the host is little-endian and the
// same swap converts either way.
#include "core/core.h"

uint16_t host_to_net16(uint16_t value) { return byte_swap16(value); }
uint16_t net_to_host16(uint16_t value) { return byte_swap16(value); }
uint32_t host_to_net32(uint32_t value) { return byte_swap32(value); }
uint32_t net_to_host32(uint32_t value) { return byte_swap32(value); }
