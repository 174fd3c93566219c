// The IP layer: the poll loop that takes received frames and hands their
// datagrams on, and ICMP.
#pragma once

#include <cstdint>

#include "link/link.h"

// How deeply net_poll is running now (0 outside it), and how many passes
// began inside another one. Handlers may poll again: UDP input through an
// address resolution, the retransmission scan through an orderly close.
struct NetPollNesting {
    int16_t depth;
    uint32_t reentries;
};

int net_poll(SockCommon* socket);
// One poll pass that never waits for the next frame or tick, for the pass
// made right after something was sent or queued: nothing is missing yet,
// so sleeping would only delay the caller.
int net_poll_no_wait(SockCommon* socket);
void set_debug_messages(int16_t value);

// Each input routine gets the datagram and the number of bytes received
// from its first header byte on; it reads nothing beyond them.
void icmp_input(const uint8_t* ip, uint16_t length);
void icmp_report(const char* text);
int icmp_transmit(uint8_t* payload, uint32_t source, uint32_t destination, uint16_t length);

// The transports' routines that the poll pass and ICMP input hand on to;
// the start-up installs them. Where one is missing, that part is skipped.
struct IpTransportHooks {
    void (*udp_input)(const uint8_t* ip, uint16_t length);
    void (*tcp_input)(const uint8_t* ip, uint16_t length);
    void (*udp_icmp_unreachable)(const uint8_t* embedded, uint16_t length);
    void (*tcp_icmp_notify)(const uint8_t* embedded, uint16_t length, int kind, const char* text,
                            IpAddr gateway);
    void (*tcp_unlink)(TcpSocket* socket);
    void (*tcp_send_owed_acks)();
    void (*tcp_retransmit_scan)();
};

// The state of the poll loop and of ICMP.
struct IpState {
    int16_t debug_messages = 0;
    NetPollNesting poll_nesting{};
    IpTransportHooks transport{};
    uint16_t icmp_ident = 0;
};
extern IpState ip_state;

inline int16_t& debug_messages = ip_state.debug_messages;
inline NetPollNesting& net_poll_nesting = ip_state.poll_nesting;
inline IpTransportHooks& ip_transport = ip_state.transport;
inline uint16_t& icmp_ident = ip_state.icmp_ident;

// Puts IP and ICMP back to the state the program is loaded with (tests
// only; net_reset calls it).
void ip_reset();
