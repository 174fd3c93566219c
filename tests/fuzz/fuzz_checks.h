// Invariants the fuzz targets check after every step. A broken one ends the
// run with a message and abort(), which the fuzzer reports as a crash with
// the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "fake_driver.h"
#include "net/net.h"
#include "zepnet.h"

[[noreturn]] inline void fuzz_invariant_broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The receive buffer never holds more than its capacity, and the socket's
// own store never claims more room than it has.
inline void fuzz_check_socket(const SockCommon* socket) {
    if (socket->rx_len < 0 || socket->rx_len > socket->rx_capacity)
        fuzz_invariant_broken("rx_len within 0..rx_capacity");
    if (socket->rx_data == socket->rx_store && socket->rx_capacity > SOCK_STORE_SIZE)
        fuzz_invariant_broken("rx_capacity within the socket's own store");
}

// The send queue stays within its store, unless the caller has lent a
// buffer of its own (sock_send_from_caller), which then holds the data.
inline void fuzz_check_tcp(const TcpSocket* socket) {
    fuzz_check_socket(socket);
    if (socket->caller_tx_len == 0 && (socket->tx_len < 0 || socket->tx_len > SOCK_STORE_SIZE))
        fuzz_invariant_broken("tx_len within the send store");
}

// Every socket on the stack's lists (bounded, so a list made circular is
// reported rather than followed for ever).
inline void fuzz_check_listed_sockets() {
    int seen = 0;
    for (const SockCommon* s = udp_sockets; s != nullptr; s = s->next) {
        if (++seen > 64) fuzz_invariant_broken("the UDP socket list ends");
        fuzz_check_socket(s);
    }
    seen = 0;
    for (const SockCommon* s = tcp_sockets; s != nullptr; s = s->next) {
        if (++seen > 64) fuzz_invariant_broken("the TCP socket list ends");
        fuzz_check_tcp(static_cast<const TcpSocket*>(s));
    }
}

// No frame handed to the driver is longer than an Ethernet frame. The
// frames checked are forgotten, so that each is looked at once.
inline void fuzz_check_sent_frames() {
    for (const FakeFrame& frame : fake_driver_sent())
        if (frame.size() > static_cast<size_t>(TX_FRAME_SIZE))
            fuzz_invariant_broken("no frame over 1514 bytes sent");
    fake_driver_clear_sent();
}

// Installs a transmit hook that sees every datagram the transports send
// with the socket it comes from: a socket in LISTEN sends nothing (its
// answers to a SYN leave after it has moved on to SYNREC).
inline void fuzz_guard_listen_sends() {
    transmit_hook = [](SockCommon* socket, const uint8_t*, const uint8_t*, uint16_t, uint16_t) {
        if (socket != nullptr && socket->protocol == 6 &&
            static_cast<const TcpSocket*>(socket)->state == TCP_LISTEN)
            fuzz_invariant_broken("no segment sent from a LISTEN socket");
    };
}

inline void fuzz_check_all() {
    fuzz_check_listed_sockets();
    fuzz_check_sent_frames();
}
