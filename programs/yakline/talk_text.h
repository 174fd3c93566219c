// The text handling of the yakline program, kept free of the stack and of
// the screen so that it can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// Splits the first word of a call, [remote_user_id@]remote_host: with an
// at-sign, the text before the first one goes to remote_name (cut to its
// buffer) and the host is the text after it; without one the whole word is
// the host and remote_name is left as it is.
inline char* split_call_target(char* word, char* remote_name, size_t name_size) {
    char* at = strchr(word, '@');
    if (at == nullptr) return word;
    size_t length = static_cast<size_t>(at - word);
    if (length > name_size - 1) length = name_size - 1;
    memcpy(remote_name, word, length);
    remote_name[length] = '\0';
    return at + 1;
}

// The label and text of a line in the message area: the name right-aligned
// in eight columns and cut to eight characters, " : ", then the text.
inline int format_talk_label(char* buffer, size_t size, const char* name, const char* text) {
    return snprintf(buffer, size, "%8.8s : %s", name, text);
}

// Text from the other side made safe to put on the terminal: printable
// ASCII is kept, and so are characters beyond ASCII (well-formed ones
// where the terminal reads UTF-8). Control bytes (ESC, BEL, BS, CR, LF,
// DEL ...) become visible as ^X; C1 controls (bytes 0x80-0x9F on an 8-bit
// terminal, U+0080-U+009F in UTF-8) and malformed bytes become '?'. With
// keep_newlines a "\n" stays, for the program's own texts. The result is
// cut to size, never inside a ^X pair or a character.
inline void talk_visible(char* out, size_t size, const char* text, bool utf8, bool keep_newlines = false) {
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        unsigned c = *p;
        char shown[4];
        size_t length = 1;
        size_t taken = 1;
        if (c == '\n' && keep_newlines) {
            shown[0] = '\n';
        } else if (c < 0x20 || c == 0x7F) {
            shown[0] = '^';
            shown[1] = static_cast<char>(c ^ 0x40);
            length = 2;
        } else if (c < 0x80) {
            shown[0] = static_cast<char>(c);
        } else if (!utf8) {
            shown[0] = c < 0xA0 ? '?' : static_cast<char>(c);
        } else {
            // The length of a well-formed UTF-8 character from its first
            // byte (no overlong forms, no surrogates, nothing past U+10FFFF).
            size_t need = 0;
            unsigned low = 0x80;
            unsigned high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) need = 2;
            if (c >= 0xE0 && c <= 0xEF) need = 3;
            if (c >= 0xF0 && c <= 0xF4) need = 4;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
            bool well_formed = need > 0 && p[1] >= low && p[1] <= high;
            for (size_t i = 2; well_formed && i < need; ++i) well_formed = p[i] >= 0x80 && p[i] <= 0xBF;
            if (!well_formed || (c == 0xC2 && p[1] <= 0x9F)) {
                shown[0] = '?';
                taken = well_formed ? need : 1;
            } else {
                for (size_t i = 0; i < need; ++i) shown[i] = static_cast<char>(p[i]);
                length = taken = need;
            }
        }
        if (used + length >= size) break;
        memcpy(out + used, shown, length);
        used += length;
        p += taken;
    }
    if (size > 0) out[used] = '\0';
}

// How many bytes of a visible text (see talk_visible) fill at most
// `columns` columns: a character beyond ASCII is counted as two, so a
// wide one never runs over, and none is cut.
inline size_t talk_row_bytes(const char* text, int columns, bool utf8) {
    size_t bytes = 0;
    int used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (p[bytes] != 0) {
        size_t length = 1;
        int width = 1;
        if (utf8 && p[bytes] >= 0x80) {
            while (p[bytes + length] >= 0x80 && p[bytes + length] <= 0xBF) ++length;
            width = 2;
        }
        if (used + width > columns) break;
        used += width;
        bytes += length;
    }
    return bytes;
}
