// TCP internals shared by the files of the TCP layer: header offsets,
// byte access in network order, and routines that only TCP calls.
#pragma once

#include <cstdint>

#include "ip/ip_header.h"
#include "transport/tcp.h"

// Offsets in the 20-byte fixed TCP header.
constexpr int TCP_SOURCE_PORT = 0;
constexpr int TCP_DESTINATION_PORT = 2;
constexpr int TCP_SEQ = 4;
constexpr int TCP_ACK = 8;
constexpr int TCP_OFFSET = 12;
constexpr int TCP_FLAGS = 13;
constexpr int TCP_WINDOW = 14;
constexpr int TCP_CHECKSUM = 16;
constexpr int TCP_URGENT = 18;
constexpr int TCP_HEADER_SIZE = 20;

constexpr uint8_t TCP_TTL = 254;

// The most data one segment can carry in the single transmit frame.
constexpr uint16_t TCP_MAX_SEGMENT_DATA = TX_FRAME_SIZE - 14 - IP_MIN_HEADER - TCP_HEADER_SIZE;

// The data offset of a TCP header, in bytes.
inline uint16_t tcp_header_bytes(const uint8_t* tcp) {
    return static_cast<uint16_t>((tcp[TCP_OFFSET] >> 4) * 4);
}

// Ones'-complement sum over the pseudo-header (addresses copied from the
// IP header at ip, protocol 6, tcp_length) and the tcp_length bytes at tcp.
uint16_t tcp_checksum_sum(const uint8_t* ip, const uint8_t* tcp, uint16_t tcp_length);

// Writes the TCP checksum of a datagram built in place behind its finished
// IP header (the field must be 0 beforehand).
void tcp_seal_datagram(uint8_t* ip, uint16_t total_length);

// Round-trip sample from rtt_start, and the resulting rto.
void tcp_rtt_sample(TcpSocket* socket);
// One acceptable segment counted towards the growth of cwnd.
void tcp_cwnd_grow(TcpSocket* socket);
// The time-out cut of cwnd.
void tcp_cwnd_cut(TcpSocket* socket);

// The mss setting held to MSS_SMALLEST..MSS_LARGEST: what a new connection
// starts with and what our SYN offers.
uint16_t tcp_mss_setting();
// The value of the MSS option among a header's options, or -1 without one.
int tcp_mss_option(const uint8_t* tcp, uint16_t header_bytes);
// Lowers conn_mss to what the peer offers, never below MSS_SMALLEST.
void tcp_take_peer_mss(TcpSocket* socket, uint16_t offered);
// The segment size a peer takes when its SYN states none (RFC 1122).
constexpr uint16_t TCP_MSS_UNSTATED = 536;
// What a received SYN's MSS option, or the lack of one, allows us to send.
void tcp_take_syn_mss(TcpSocket* socket, const uint8_t* tcp);

// Whether a received reset is taken by the socket (sequence number inside
// the receive window; in SYNSENT an ACK of our SYN).
bool tcp_reset_acceptable(const TcpSocket* socket, const uint8_t* tcp);

// The initial sequence number for the socket's addresses and ports (all
// four must be set).
uint32_t tcp_new_isn(const TcpSocket* socket);

// The receive buffer (tcp_rx_buffer.cpp). The bytes held out of order
// reach this far past rcv_nxt's place.
int tcp_rx_held_extent(const TcpSocket* socket);
// Where the byte at rcv_nxt goes, with span bytes from there on inside the
// buffer (span never exceeds the free space): unread and held data move
// down to the buffer's start when they would not fit behind it.
uint8_t* tcp_rx_tail(TcpSocket* socket, int span);

// Out-of-order data (tcp_reassembly.cpp). Keeps count bytes that start
// offset bytes past rcv_nxt; returns how many were kept.
int tcp_hold_out_of_order(TcpSocket* socket, uint32_t offset, const uint8_t* data, int count);
// rcv_nxt has moved on by advanced bytes: held ranges now reached join the
// unread data. Returns the bytes they add.
int tcp_join_held(TcpSocket* socket, int advanced);

// How soon a received segment is acknowledged (ack_owed).
constexpr uint8_t TCP_ACK_PASS_END = 1;  // at the end of the poll pass
constexpr uint8_t TCP_ACK_AT_ONCE = 2;   // before input returns

inline void tcp_owe_ack(TcpSocket* socket, uint8_t how) {
    if (how > socket->ack_owed) socket->ack_owed = how;
}

// A received segment that has passed the length checks of tcp_input.
struct TcpSegment {
    const uint8_t* ip;
    const uint8_t* tcp;
    uint16_t tcp_length;  // TCP header and data
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;
};

// Whether the segment carries data behind its header.
inline bool tcp_segment_has_data(const TcpSegment& segment) {
    return segment.tcp_length > tcp_header_bytes(segment.tcp);
}

// The per-state handling of an acceptable segment for its connection.
void tcp_state_input(TcpSocket* socket, const TcpSegment& segment);

// Put TCP's module state back to the values the program is loaded with
// (tests only; net_reset calls them all).
void tcp_isn_reset();
void tcp_timers_reset();
