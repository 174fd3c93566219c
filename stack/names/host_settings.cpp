// Accessors through which a program reads or replaces my_ip, domains_list
// and hostname.
#include <cstring>

#include "names/names.h"

namespace {

// With size 0: the setting's own text when set and not empty, else null.
// Otherwise the text is copied when it and its terminator fit in size
// bytes; when it does not fit or is not set the buffer is left empty.
char* copy_setting(const char* setting, char* buffer, int size) {
    if (size == 0) return (setting != nullptr && setting[0] != '\0') ? const_cast<char*>(setting) : nullptr;
    if (buffer == nullptr || size < 0) return buffer;
    size_t length = setting != nullptr ? std::strlen(setting) : 0;
    if (setting != nullptr && length < static_cast<size_t>(size)) {
        std::memcpy(buffer, setting, length + 1);
    } else {
        buffer[0] = '\0';
    }
    return buffer;
}

}  // namespace

IpAddr get_my_ip() {
    return my_ip;
}

IpAddr set_my_ip(IpAddr address) {
    my_ip = address;
    return address;
}

char* get_domains_list(char* buffer, int size) {
    return copy_setting(domains_list, buffer, size);
}

// The caller's text is used in place, not copied.
char* set_domains_list(char* text) {
    domains_list = text;
    return text;
}

char* get_hostname(char* buffer, int size) {
    return copy_setting(hostname, buffer, size);
}

// The caller's text is used in place, not copied.
char* set_hostname(char* text) {
    hostname = text;
    return text;
}
