// The text handling of the mailvac program, kept free of the stack so that
// it can be checked on its own: reading the numbers of a POP3 reply and of
// a scan listing, reading capabilities and splitting userid@server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A decimal number read as atol reads it (leading white space, an optional
// sign, digits up to the first other character, 0 when there are none),
// kept as a 32-bit value: it wraps rather than overflows.
inline uint32_t reply_number(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    return negative ? 0u - value : value;
}

// How many numbers follow the first word of a reply (0, 1 or 2), storing
// them in first and second: "+OK 2 320" gives 2 (2, 320), "+OK" gives 0,
// "-ERR no such message" gives 2 (0, 0).
inline int reply_numbers(const char* line, uint32_t* first, uint32_t* second) {
    const char* place = strchr(line, ' ');
    if (place == nullptr) return 0;
    while (*place == ' ') ++place;
    *first = reply_number(place);
    place = strchr(place, ' ');
    if (place == nullptr) return 1;
    while (*place == ' ') ++place;
    *second = reply_number(place);
    return 2;
}

// One line of a scan listing, "number size": true when it starts with a
// number and a second one follows.
inline bool listing_entry(const char* line, uint32_t* number, uint32_t* size) {
    while (*line == ' ') ++line;
    if (*line < '0' || *line > '9') return false;
    *number = reply_number(line);
    const char* place = strchr(line, ' ');
    if (place == nullptr) return false;
    while (*place == ' ') ++place;
    if (*place < '0' || *place > '9') return false;
    *size = reply_number(place);
    return true;
}

// Whether a capability line names the capability: its first word,
// compared without regard to case (names are letters, digits and '-').
inline bool capability_is(const char* line, const char* name) {
    for (; *name != '\0'; ++line, ++name) {
        if (*line == '\0' || (*line | 0x20) != (*name | 0x20)) return false;
    }
    return *line == '\0' || *line == ' ';
}

// Copies at most size - 1 characters of text and terminates the copy.
inline void copy_cut(char* destination, const char* text, size_t size) {
    size_t length = strnlen(text, size - 1);
    memcpy(destination, text, length);
    destination[length] = '\0';
}

// Splits userid@server in place at its first at-sign: the user text keeps
// the name, the result is the server part (further at-signs included), or
// null when there is no at-sign.
inline char* split_user_server(char* user_text) {
    char* at = strchr(user_text, '@');
    if (at == nullptr) return nullptr;
    *at = '\0';
    return at + 1;
}
