// Taking a BOOTP reply: the offered address and the vendor options. Every
// read stays inside the 300 reply bytes: an option whose length byte would
// lie at offset 300, or whose data would run past it, ends the walk.
#include <cstring>

#include "names/bootp_internal.h"

namespace {

constexpr uint8_t COOKIE[4] = {99, 130, 83, 99};
constexpr int HOSTNAME_MAX = 49;

void add_servers(int16_t* count, IpAddr* list, const uint8_t* data, int length) {
    for (int at = 0; at + 4 <= length; at += 4)
        server_list_add(count, SERVER_LIST_CAPACITY, list, wire_get32(data + at));
}

}  // namespace

void bootp_read_options(const uint8_t* reply) {
    int at = BOOTP_OPTIONS_START;
    while (at < BOOTP_MESSAGE_SIZE && reply[at] != 255) {
        uint8_t code = reply[at];
        if (code == 0) {
            ++at;
            continue;
        }
        if (at + 1 >= BOOTP_MESSAGE_SIZE) break;
        int length = reply[at + 1];
        if (at + 2 + length > BOOTP_MESSAGE_SIZE) break;
        const uint8_t* data = reply + at + 2;
        switch (code) {
        case 1:
            if (length >= 4) netmask = wire_get32(data);
            break;
        case 3:
            // Only the first router becomes a gateway.
            if (length >= 4) gateway_add(nullptr, wire_get32(data));
            break;
        case 6:
            add_servers(&nameserver_count, nameservers, data, length);
            break;
        case 8:
            add_servers(&cookie_server_count, cookie_servers, data, length);
            break;
        case 12:
            if (hostname != nullptr) {
                int kept = length > HOSTNAME_MAX ? HOSTNAME_MAX : length;
                std::memcpy(hostname, data, static_cast<size_t>(kept));
                hostname[kept] = '\0';
            }
            break;
        default:
            break;
        }
        at += length + 2;
    }
}

void bootp_take_reply(const uint8_t* reply) {
    my_ip = wire_get32(reply + 16);
    if (std::memcmp(reply + 236, COOKIE, sizeof COOKIE) == 0) bootp_read_options(reply);
}
