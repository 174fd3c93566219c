// dns_parse_reply and the reply check on arbitrary bytes: compression loops,
// pointers past the end, counts larger than the message, truncated records.
// The bytes are copied into a buffer of exactly their size, so that the
// sanitizer sees any read beyond them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "names/dns_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > DNS_BUFFER_SIZE) size = DNS_BUFFER_SIZE;
    std::vector<uint8_t> message(data, data + size);
    IpAddr address = 0;
    int result = dns_parse_reply(message.data(), static_cast<int>(size), &address);
    if (result < -1 || result > 15) __builtin_trap();
    for (int position = 0; position <= static_cast<int>(size); position += 7) {
        int skipped = dns_skip_name(message.data(), static_cast<int>(size), position);
        if (skipped > static_cast<int>(size) - position) __builtin_trap();
    }
    // A fixed query to match against.
    static const uint8_t query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                                    3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                                    0, 0, 1, 0, 1};
    dns_reply_matches(message.data(), static_cast<int>(size), query, sizeof query);
    return 0;
}
