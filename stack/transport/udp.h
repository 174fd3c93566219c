// UDP: datagram sockets, and the local ports and IP identification shared
// with TCP.
#pragma once

#include <cstdint>

#include "ip/ip.h"

uint16_t pick_local_port();
// True when a UDP or TCP socket on the lists has this local port.
bool local_port_in_use(uint16_t port);
int udp_sock_open(UdpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                  RxHandler handler);
void udp_sock_close(UdpSocket* socket);
int udp_send_datagram(UdpSocket* socket, const uint8_t* data, uint16_t length);
int udp_copy_out(UdpSocket* socket, uint8_t* destination, int16_t maximum);
void udp_input(const uint8_t* ip, uint16_t length);
// embedded: the returned IP header inside an ICMP error; length: the bytes
// received from there on.
void udp_icmp_unreachable(const uint8_t* embedded, uint16_t length);

// Called by the transports for every datagram sent or received. datagram_bytes
// is how many bytes lie readable from the IP header on (for received
// datagrams, what the frame actually held).
using TransportHook = void (*)(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                               uint16_t site, uint16_t datagram_bytes);

// The IP identification counter UDP and TCP share, and the trace's hooks:
// none until the trace installs its routines.
struct TransportState {
    uint16_t ip_ident = 0;
    TransportHook transmit_hook = nullptr;
    TransportHook receive_hook = nullptr;
};
extern TransportState transport_state;

inline uint16_t& ip_ident = transport_state.ip_ident;
inline TransportHook& transmit_hook = transport_state.transmit_hook;
inline TransportHook& receive_hook = transport_state.receive_hook;

// Puts TCP and UDP back to the state the program is loaded with (tests
// only; net_reset calls it).
void transport_reset();
