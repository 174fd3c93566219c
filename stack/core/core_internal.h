// Small routines shared by the core, configuration and address-text code.
#pragma once

#include <cstdint>

// Reads a decimal number the way atoi does (leading white space, an
// optional sign, digits up to the first other character; 0 without digits),
// wrapping modulo 2^32 instead of overflowing.
uint32_t core_decimal_value(const char* text);
