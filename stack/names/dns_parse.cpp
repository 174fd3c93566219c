// Reading DNS replies. Every read is checked against the number of bytes
// received; whatever the counts and lengths in a reply claim, nothing beyond
// it is touched. Compression pointers are never followed, so they cannot loop.
#include <cctype>
#include <cstring>

#include "names/dns_internal.h"

namespace {

constexpr int HEADER_SIZE = 12;

}  // namespace

int dns_skip_name(const uint8_t* message, int length, int position) {
    int at = position;
    while (at >= 0 && at < length) {
        uint8_t byte = message[at];
        if (byte == 0) return at + 1 - position;
        if ((byte & 0xC0) == 0xC0) {
            if (at + 2 > length) return -1;
            return at + 2 - position;
        }
        at += 1 + (byte & 63);
    }
    return -1;
}

int dns_parse_reply(const uint8_t* message, int length, IpAddr* address) {
    if (length < HEADER_SIZE) return -1;
    uint16_t flags = wire_get16(message + 2);
    uint16_t answers = wire_get16(message + 6);
    if ((flags & 0x000F) != 0) return flags & 0x000F;
    if (answers == 0 || (flags & 0x8000) == 0) return -1;

    // Exactly one question is assumed: its name, then type and class.
    int skipped = dns_skip_name(message, length, HEADER_SIZE);
    if (skipped < 0) return -1;
    int at = HEADER_SIZE + skipped + 4;

    for (unsigned record = 0; record < answers; ++record) {
        skipped = dns_skip_name(message, length, at);
        if (skipped < 0) return -1;
        at += skipped;
        // Type, class, TTL and RDLENGTH.
        if (at + 10 > length) return -1;
        uint16_t data_length = wire_get16(message + at + 8);
        if (at + 10 + data_length > length) return -1;
        bool in_a = wire_get16(message + at) == 1 && wire_get16(message + at + 2) == 1;
        if (in_a && data_length == 4) {
            std::memcpy(address, message + at + 10, 4);
            return 0;
        }
        at += 10 + data_length;
    }
    return -1;
}

bool dns_reply_matches(const uint8_t* reply, int reply_length, const uint8_t* query,
                       int query_length) {
    if (reply_length < HEADER_SIZE || query_length < HEADER_SIZE) return false;
    if ((reply[2] & 0x80) == 0) return false;                      // not a response
    if (reply[0] != query[0] || reply[1] != query[1]) return false;  // another ID
    if (wire_get16(reply + 4) != 1) return false;                       // one question
    // The question (name, type, class) must be the one sent, byte for byte
    // except for the case of letters. Label length bytes are at most 63 and
    // so never letters; a compressed name in the reply never compares equal.
    int question_length = query_length - HEADER_SIZE;
    if (reply_length < HEADER_SIZE + question_length) return false;
    for (int i = HEADER_SIZE; i < query_length; ++i) {
        if (std::tolower(reply[i]) != std::tolower(query[i])) return false;
    }
    return true;
}
