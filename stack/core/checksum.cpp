// The ones'-complement sum behind every IP, ICMP, UDP and TCP checksum.
#include <cstring>

#include "zepnet.h"

namespace {

// Folds the carries above bit 15 back into the low half (end-around carry).
// Two folds suffice for any 32-bit total.
uint16_t fold_carries(uint32_t total) {
    total = (total & 0xFFFFu) + (total >> 16);
    total = (total & 0xFFFFu) + (total >> 16);
    return static_cast<uint16_t>(total);
}

}  // namespace

// Sums the range as 16-bit words in host memory order, with an odd last
// byte taken as a word whose high half is zero. The result is not
// complemented; a length of 0 gives 0. At most 32,767 words of 0xFFFF are
// added, which a 32-bit total holds without loss, so the carries are folded
// once at the end rather than after every word; the result is the same.
uint16_t ones_complement_sum(const void* start, uint16_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(start);
    uint32_t total = 0;
    uint16_t words = length / 2;
    for (uint16_t i = 0; i < words; ++i) {
        uint16_t word;
        std::memcpy(&word, bytes + 2 * i, sizeof word);
        total += word;
    }
    uint16_t sum = fold_carries(total);
    if (length & 1) sum = fold_carries(static_cast<uint32_t>(sum) + bytes[length - 1]);
    return sum;
}
