// TCP: connections, the send and receive buffers, and the timers.
#pragma once

#include <cstdint>

#include "transport/udp.h"

// When the retransmission scan may run next, and when the next reset for
// a segment of no connection may be sent (each at most once every two ticks).
struct TcpTimers {
    uint32_t retransmit_scan_deadline = 0;
    uint32_t reset_deadline = 0;
};
extern TcpTimers tcp_timers;

inline uint32_t& retransmit_scan_deadline = tcp_timers.retransmit_scan_deadline;
inline uint32_t& reset_deadline = tcp_timers.reset_deadline;

// Draws the key of the initial sequence numbers from the system's random
// source; start-up calls it, and the first open does if it has not run.
void tcp_isn_start();
int tcp_sock_connect(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                     RxHandler handler);
int tcp_sock_listen(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                    RxHandler handler, uint16_t timeout);
void tcp_sock_close(TcpSocket* socket);
void tcp_sock_abort(TcpSocket* socket);
void sock_kill(SockCommon* socket);
void tcp_unlink(TcpSocket* socket);
void tcp_icmp_notify(const uint8_t* embedded, uint16_t length, int kind, const char* text,
                     IpAddr gateway);

// Call-site numbers handed to the transmit hook with every segment sent:
// the trace shows them, so each place that sends has its own.
enum TcpSite : uint16_t {
    TCP_SITE_CONNECT = 298,
    TCP_SITE_CLOSE_FIN = 382,
    TCP_SITE_CLOSE_CLOSWT = 389,
    TCP_SITE_ABORT = 403,
    TCP_SITE_SOON = 432,
    TCP_SITE_RETRANSMIT = 484,
    TCP_SITE_COPY_OUT = 781,
    TCP_SITE_SEND_EACH = 811,
    TCP_SITE_QUEUE_NOW = 816,
    TCP_SITE_PUSH = 833,
    TCP_SITE_LISTEN_SYNACK = 1069,
    TCP_SITE_SYNSENT_ACK = 1100,
    TCP_SITE_SYNSENT_RESET = 1105,
    TCP_SITE_SYNSENT_SYN = 1107,
    TCP_SITE_SYNREC_SYNACK = 1122,
    TCP_SITE_REPEAT_ACK = 1143,
    TCP_SITE_FIN_ACK = 1186,
    TCP_SITE_ACK_NOW = 1195,
    TCP_SITE_FINWT1_ACK = 1239,
    TCP_SITE_LASTACK_FIN = 1289,
    TCP_SITE_RESET = 1665,
    TCP_SITE_PASS_END = 1667,
    TCP_SITE_SEND_FROM_CALLER = 1781,
    TCP_SITE_LINE_CONSUMED = 1850,
};

void tcp_input(const uint8_t* ip, uint16_t length);
void tcp_take_data(TcpSocket* socket, const uint8_t* tcp_header, uint16_t tcp_length);

void tcp_output(TcpSocket* socket, uint16_t site);
void tcp_output_soon(TcpSocket* socket);
void tcp_retransmit_scan();
int tcp_send_reset(const uint8_t* ip, const uint8_t* tcp);
int tcp_copy_out(TcpSocket* socket, uint8_t* destination, int16_t maximum);
// Takes count bytes off the front of the unread data without moving the rest.
void tcp_rx_consume(TcpSocket* socket, int count);
// Tells the peer of the room a read has made, at once, at the end of the
// poll pass or soon, by how far the window has opened since last sent.
void tcp_window_opened(TcpSocket* socket, uint16_t site);
// Sends the acknowledgements owed at the end of a poll pass.
void tcp_send_owed_acks();
int tcp_queue_data(TcpSocket* socket, const uint8_t* data, int16_t count);
void tcp_push_now(TcpSocket* socket);
