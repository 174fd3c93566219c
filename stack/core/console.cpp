// Console output: the stack's own messages go straight to the user's
// terminal, never through standard output, so they stay out of a redirected
// output file.
#include "host.h"
#include "core/core.h"

void console_char(char c) {
    host_console_char(c);
}

void console_text(const char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) host_console_char(*text);
}

// Two upper-case hexadecimal digits, high half first.
void console_hex_byte(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    host_console_char(digits[value >> 4]);
    host_console_char(digits[value & 0x0F]);
}
