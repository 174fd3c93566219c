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
// The words are added four bytes at a time into a 64-bit total: a 32-bit
// word counts as its two halves, since 2^16 is 1 in ones'-complement
// arithmetic, so folding the total at the end gives the same sum as adding
// 16-bit words one by one. At most 16,384 words below 2^32 are added, which
// the total holds without loss.
uint16_t ones_complement_sum(const void* start, uint16_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(start);
    uint64_t total = 0;
    size_t at = 0;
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
