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
