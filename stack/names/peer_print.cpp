// Shows a socket's peer on the console as [address:port].
#include <cstdio>

#include "names/names.h"

void sock_print_peer(SockCommon* socket) {
    char address[16];
    char port[8];
    std::snprintf(port, sizeof port, "%d", static_cast<int>(static_cast<int16_t>(socket->peer_port)));
    console_char('[');
    console_text(addr_to_text(address, socket->peer_ip));
    console_char(':');
    console_text(port);
    console_char(']');
}
