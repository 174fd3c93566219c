// Helpers shared by the socket stream routines (reads, writes, modes,
// lines and waits). Every routine of this layer takes either kind of
// socket record and branches on the head's protocol number.
#pragma once

#include "socket/socket.h"

inline bool sock_is_tcp(const SockCommon* socket) {
    return socket->protocol == IP_PROTOCOL_TCP;
}

inline bool sock_is_udp(const SockCommon* socket) {
    return socket->protocol == IP_PROTOCOL_UDP;
}

// Only valid once sock_is_tcp has said so: a TCP record begins with the
// common head.
inline TcpSocket* sock_as_tcp(SockCommon* socket) {
    return static_cast<TcpSocket*>(socket);
}

inline UdpSocket* sock_as_udp(SockCommon* socket) {
    return static_cast<UdpSocket*>(socket);
}

// Calls the socket's yield hook, when it has one.
void sock_call_yield(SockCommon* socket);

// Takes count bytes off the front of the receive buffer; buffered data
// always starts at rx_data[0] (a TCP socket moves rx_data on, a UDP socket
// moves the rest down).
void sock_drop_front(SockCommon* socket, int count);
