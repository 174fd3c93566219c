// The peer's and the socket's own address and port, as a 14-byte
// SockAddressRecord in host byte order. Both are given only once a peer is
// known.
#include <string.h>

#include "socket/socket_internal.h"

namespace {

int sock_give_address(SockCommon* socket, void* destination, int* length, uint16_t port,
                      IpAddr address) {
    if (socket->peer_ip == 0 || socket->peer_port == 0 || sock_active_kind(socket) == 0) {
        if (length != nullptr) *length = 0;
        return -1;
    }
    SockAddressRecord record{};
    record.port = port;
    record.address = address;
    int n = static_cast<int>(sizeof record);
    if (length != nullptr) {
        if (*length < n) n = *length < 0 ? 0 : *length;
        *length = n;
    }
    if (n > 0) memcpy(destination, &record, static_cast<size_t>(n));
    return 0;
}

}  // namespace

int sock_peer_address(SockCommon* socket, void* destination, int* length) {
    return sock_give_address(socket, destination, length, socket->peer_port, socket->peer_ip);
}

int sock_local_address(SockCommon* socket, void* destination, int* length) {
    return sock_give_address(socket, destination, length, socket->local_port, socket->local_ip);
}
