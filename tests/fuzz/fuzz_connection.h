// What the fuzz targets that drive the stack over the fake driver share:
// peers whose link address is known at once, restarting the driver, and a
// live TCP connection (the stack connects to PEER_IP, and the handshake is
// completed with a SYN+ACK from the peer).
#pragma once

#include <cstring>

#include "fuzz_checks.h"
#include "harness.h"

// The peer's link address is known at once, so that nothing waits for ARP.
inline void fuzz_learn_peer(IpAddr ip) {
    ArpEntry* entry = arp_find(ip, 1);
    entry->ip = ip;
    std::memcpy(entry->hw.bytes, PEER_MAC.b, 6);
    entry->resolved = 1;
    entry->expires = deadline_secs(300);
}

// The fake driver records every call; starting the stack afresh over a new
// one now and then keeps that record small.
inline void fuzz_restart_driver() {
    net_shutdown();
    fake_driver_install();
    net_startup();
}

struct FuzzConnection {
    Harness harness{"MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n"};
    TcpSocket connection{};
    uint16_t local_port;
    uint16_t peer_port;
    uint32_t peer_isn;
    unsigned runs = 0;

    FuzzConnection(uint16_t local, uint16_t peer, uint32_t first_isn)
        : local_port(local), peer_port(peer), peer_isn(first_isn) {
        learn_peer();
        fuzz_guard_listen_sends();
    }

    void learn_peer() { fuzz_learn_peer(PEER_IP); }

    void restart_driver() {
        fuzz_restart_driver();
        learn_peer();
    }

    bool listed() const {
        for (TcpSocket* s = tcp_sockets; s != nullptr; s = static_cast<TcpSocket*>(s->next))
            if (s == &connection) return true;
        return false;
    }

    // Opens the connection afresh (aborting an earlier one); true when it
    // is established.
    bool establish() {
        if (listed()) tcp_sock_abort(&connection);
        learn_peer();
        if (!tcp_sock_connect(&connection, local_port, PEER_IP, peer_port, nullptr)) return false;
        peer_isn += 0x01000193;
        send(tcp_segment(PEER_IP, STACK_IP, peer_port, local_port, peer_isn,
                         connection.snd_una + 1, TCP_FLAG_SYN | TCP_FLAG_ACK, {}));
        return connection.state == TCP_ESTAB;
    }

    // A datagram from the peer, received through the driver and one poll.
    void send(const Bytes& datagram) {
        fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, datagram));
        net_poll(&connection);
    }

    // The checks after every step; the connection's record is checked even
    // when it is off the list.
    void check() {
        fuzz_check_all();
        fuzz_check_tcp(&connection);
    }
};
