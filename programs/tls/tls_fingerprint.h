// A certificate's SHA-256 fingerprint as people write it: 32 bytes in
// hexadecimal, in either case, with or without a colon between the bytes
// ("AB:CD:..." or "abcd..."), as openssl x509 -fingerprint prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t TLS_FINGERPRINT_SIZE = 32;

inline int tls_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads text into fingerprint; false unless it is exactly 32 bytes, each
// two digits, with either no colons at all or one between every two bytes.
inline bool tls_fingerprint_parse(const char* text, uint8_t* fingerprint) {
    bool colons = false;
    for (size_t i = 0; i < TLS_FINGERPRINT_SIZE; ++i) {
        if (i == 1) colons = *text == ':';
        if (i > 0 && colons) {
            if (*text != ':') return false;
            ++text;
        }
        int high = tls_hex_digit(text[0]);
        int low = high < 0 ? -1 : tls_hex_digit(text[1]);
        if (low < 0) return false;
        fingerprint[i] = static_cast<uint8_t>(high * 16 + low);
        text += 2;
    }
    return *text == '\0';
}

// "AB:CD:...", as the parser takes it and openssl prints it.
inline std::string tls_fingerprint_text(const uint8_t* fingerprint) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < TLS_FINGERPRINT_SIZE; ++i) {
        if (i > 0) text += ':';
        text += digits[fingerprint[i] >> 4];
        text += digits[fingerprint[i] & 15];
    }
    return text;
}
