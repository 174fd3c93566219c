// Decimal number text, read in the manner of atoi but without its undefined
// behaviour on overflow: the value wraps modulo 2^32, so the low bits that
// callers keep are those atoi would give for any number in range.
#include "core/core.h"

uint32_t core_decimal_value(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    return negative ? 0u - value : value;
}
