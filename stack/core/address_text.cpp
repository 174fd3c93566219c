// Dotted-decimal address text: 10.0.0.1 is 0x0A000001, first number most
// significant; people may also write it in square brackets, [10.0.0.1].
#include <cstdio>
#include <cstring>

#include "core/core.h"

// Writes the dotted text of an address; the buffer needs 16 bytes.
char* addr_to_text(char* buffer, IpAddr address) {
    std::snprintf(buffer, 16, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                  static_cast<unsigned>((address >> 16) & 0xFF),
                  static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
    return buffer;
}

// Four parts, each read like atoi and cut to its low 8 bits; a part is
// found after the next dot. Fewer than four parts give 0; anything after
// the fourth (a closing bracket, a fifth part) is ignored.
IpAddr text_to_addr(const char* text) {
    if (text == nullptr) return 0;
    if (*text == '[') ++text;
    IpAddr address = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) {
            text = std::strchr(text, '.');
            if (text == nullptr) return 0;
            ++text;
        }
        address |= (core_decimal_value(text) & 0xFFu) << shift;
    }
    return address;
}

// True when every character is a digit, dot, blank or square bracket. It
// says nothing of the shape: the empty text and "1..2" both qualify.
bool is_addr_text(const char* text) {
    if (text == nullptr) return false;
    for (; *text != '\0'; ++text) {
        char c = *text;
        if (!((c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '[' || c == ']')) return false;
    }
    return true;
}

IpAddr numeric_to_addr(const char* text) {
    return is_addr_text(text) ? text_to_addr(text) : 0;
}

// Cuts the text in place at its first line feed, then at its first
// carriage return.
char* strip_line_end(char* text) {
    if (text == nullptr) return text;
    char* end = std::strchr(text, '\n');
    if (end != nullptr) *end = '\0';
    end = std::strchr(text, '\r');
    if (end != nullptr) *end = '\0';
    return text;
}
