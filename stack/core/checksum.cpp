// The ones'-complement sum behind every IP, ICMP, UDP and TCP checksum.
#include <cstring>

#include "core/core.h"

namespace {

// Folds the carries above bit 15 back into the low half (end-around carry).
// A total below 2^48 needs three folds; a nonzero total never folds to 0.
uint16_t fold_carries(uint64_t total) {
    total = (total & 0xFFFFu) + (total >> 16);
    total = (total & 0xFFFFu) + (total >> 16);
    total = (total & 0xFFFFu) + (total >> 16);
    return static_cast<uint16_t>(total);
}

}  // namespace

// Sums the range as 16-bit words in host memory order, with an odd last
// byte taken as a word whose high half is zero. The result is not
// complemented; a length of 0 gives 0.
//
// The bulk is added eight bytes at a time in two independent 64-bit
// totals, so that the two additions can run side by side. A carry out of a
// total is worth 1 (2^64 is 1 modulo 2^16 - 1) and is counted apart; each
// total then counts as its two 32-bit halves, and a 32-bit word as its two
// 16-bit halves, since 2^16 is 1 in ones'-complement arithmetic. The rest
// is added four bytes at a time into one 64-bit total, which cannot
// overflow: the halves, carries and at most 16,384 words are each below
// 2^32.
uint16_t ones_complement_sum(const void* start, uint16_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(start);
    uint64_t even = 0;
    uint64_t odd = 0;
    uint64_t carries = 0;
    size_t at = 0;
    for (; at + 16 <= length; at += 16) {
        uint64_t first;
        uint64_t second;
        std::memcpy(&first, bytes + at, sizeof first);
        std::memcpy(&second, bytes + at + 8, sizeof second);
        even += first;
        carries += even < first;
        odd += second;
        carries += odd < second;
    }
    uint64_t total = (even & 0xFFFFFFFFu) + (even >> 32) + (odd & 0xFFFFFFFFu) + (odd >> 32) + carries;
    for (; at + 4 <= length; at += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        total += word;
    }
    if (at + 2 <= length) {
        uint16_t half;
        std::memcpy(&half, bytes + at, sizeof half);
        total += half;
    }
    uint16_t sum = fold_carries(total);
    if (length & 1) sum = fold_carries(static_cast<uint64_t>(sum) + bytes[length - 1]);
    return sum;
}
