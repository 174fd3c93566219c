// Multi-byte fields of headers on the wire, most significant byte first:
// every layer reads and writes packet fields through these.
#pragma once

#include <cstdint>

inline uint16_t wire_get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t wire_get32(const uint8_t* p) {
    return (static_cast<uint32_t>(wire_get16(p)) << 16) | wire_get16(p + 2);
}

inline void wire_put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

inline void wire_put32(uint8_t* p, uint32_t value) {
    wire_put16(p, static_cast<uint16_t>(value >> 16));
    wire_put16(p + 2, static_cast<uint16_t>(value));
}
