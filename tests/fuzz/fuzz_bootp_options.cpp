// The BOOTP reply and its option walk on arbitrary 300-byte replies: option
// lengths running past 300, a length byte at offset 300, any codes. The
// reply lives in a buffer of exactly 300 bytes so that the sanitizer sees
// any read beyond it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "names/bootp_internal.h"

namespace {
char hostname_store[52];
}

// The walk adds a gateway through the link layer; over the fuzzer's many
// runs the table simply stays full.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> reply(BOOTP_MESSAGE_SIZE, 0);
    std::memcpy(reply.data(), data, size < reply.size() ? size : reply.size());
    // Most inputs should carry the cookie so that the walk runs.
    if (size < 240 || (data[0] & 1) == 0) {
        reply[236] = 99, reply[237] = 130, reply[238] = 83, reply[239] = 99;
    }
    hostname = hostname_store;
    hostname[0] = '\0';
    nameserver_count = 0;
    cookie_server_count = 0;
    bootp_take_reply(reply.data());
    if (std::strlen(hostname) > 49) __builtin_trap();
    if (nameserver_count > SERVER_LIST_CAPACITY || cookie_server_count > SERVER_LIST_CAPACITY)
        __builtin_trap();
    return 0;
}
