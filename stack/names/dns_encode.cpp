// Query names: the search suffixes taken from the domain list, and the
// encoding of a name as DNS labels.
#include <cstring>

#include "names/dns_internal.h"

DnsState dns_state;

// Step 0 uses the whole list; step n the text after its n-th dot; none when
// the list is missing or has fewer than n dots.
const char* domain_suffix(const char* list, int n) {
    if (list == nullptr) return nullptr;
    const char* position = list;
    for (int dots = 0; dots < n; ++dots) {
        position = std::strchr(position, '.');
        if (position == nullptr) return nullptr;
        ++position;
    }
    return position;
}

namespace {

// Appends the labels of text at destination + *used. Returns false when a
// label is empty or too long, or the encoded name would not fit.
bool encode_labels(uint8_t* destination, int* used, const char* text, bool* saw_dot) {
    const char* label = text;
    while (*label != '\0') {
        const char* end = std::strchr(label, '.');
        size_t length = end ? static_cast<size_t>(end - label) : std::strlen(label);
        if (length == 0 || length > static_cast<size_t>(DNS_LABEL_MAX)) return false;
        // The label, its length byte and the final zero must still fit.
        if (*used + 1 + static_cast<int>(length) + 1 > DNS_ENCODED_NAME_MAX) return false;
        destination[(*used)++] = static_cast<uint8_t>(length);
        std::memcpy(destination + *used, label, length);
        *used += static_cast<int>(length);
        destination[*used] = 0;
        if (end == nullptr) break;
        *saw_dot = true;
        label = end + 1;  // a dot at the very end adds no empty label
    }
    return true;
}

}  // namespace

int dns_encode_name(uint8_t* destination, const char* name) {
    int used = 0;
    bool saw_dot = false;
    destination[0] = 0;
    if (!encode_labels(destination, &used, name, &saw_dot)) return -1;
    // A name without any dot is asked within the current suffix, whether or
    // not the caller appended it.
    if (!saw_dot && current_suffix != nullptr) {
        if (!encode_labels(destination, &used, current_suffix, &saw_dot)) return -1;
    }
    if (used == 0) return -1;  // nothing to ask
    return used + 1;
}

// Back to the value the program is loaded with (for tests).
void dns_suffix_reset() {
    dns_state = DnsState{};
}
