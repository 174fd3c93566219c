// Value helpers of the configuration: server lists and Ethernet address text.
#include <cctype>

#include "config/config.h"

// Appends a non-zero address while the list has room; otherwise nothing.
void server_list_add(int16_t* count, int16_t capacity, IpAddr* list, IpAddr address) {
    if (address == 0 || *count >= capacity) return;
    list[*count] = address;
    ++*count;
}

// Reads an Ethernet address such as 00:00:C0:12:34:56 into *address: colons
// are skipped, a comma or the end of the text stops, every other character
// counts as a hex digit (its code minus '0', less 7 more above 9; not
// otherwise checked). Two digits make a byte; reading stops after the sixth.
// Returns the text after the address: after the stopping comma, or after
// the twelfth digit with one following comma skipped. Returns null when
// fewer than six bytes were read, since such an address matches no host.
const char* ether_text_to_addr(const char* text, EthAddr* address) {
    int bytes_read = 0;
    int digits = 0;
    int high = 0;
    while (bytes_read < 6) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
        if (c == '\0') break;
        ++text;
        if (c == ':') continue;
        if (c == ',') return nullptr;
        int digit = c - '0';
        if (digit > 9) digit -= 7;
        if (++digits % 2 == 1) {
            high = digit;
        } else {
            address->bytes[bytes_read++] = static_cast<uint8_t>(high * 16 + digit);
        }
    }
    if (bytes_read < 6) return nullptr;
    if (*text == ',') ++text;
    return text;
}
