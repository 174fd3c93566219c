// ZepNet: a small TCP/IP stack over a packet driver.
// The programs' header: the records they hand the stack and the calls and
// settings they use. The stack's own layers have a header each (core/core.h
// up to net/net.h), where every call below is declared as well.
//
// Conventions: addresses (IpAddr) and ports are held in host order and
// converted only where a header is read or written. Results are counts,
// 0/1 truth values, and -1 for failure; link-level calls return 0 for
// success and 1 for failure; address-valued calls return 0 for failure.
// The stack allocates nothing: every record and buffer is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"

// ====================================================================== start-up and Ctrl-Break

void net_startup();
// The Ctrl-Break routine start-up installs: non-zero lets the program go
// on, 0 ends it (after shutting the stack down).
int break_handler();

// ====================================================================== settings

// The settings record and the names the programs use for its members
// (my_ip, my_hw_addr, netmask, nameservers, nameserver_count, hostname,
// sock_delay, ...).
#include "config/settings.h"

// ====================================================================== clock, addresses, names

uint32_t deadline_secs(uint16_t seconds);
int deadline_passed(uint32_t deadline);

char* addr_to_text(char* buffer, IpAddr address);
IpAddr text_to_addr(const char* text);
IpAddr dns_resolve(char* text);
IpAddr get_my_ip();

// ====================================================================== the poll loop

int net_poll(SockCommon* socket);

// ====================================================================== opening and closing

// True when a UDP or TCP socket on the lists has this local port.
bool local_port_in_use(uint16_t port);
int udp_sock_open(UdpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                  RxHandler handler);
void udp_sock_close(UdpSocket* socket);
int udp_send_datagram(UdpSocket* socket, const uint8_t* data, uint16_t length);
int udp_copy_out(UdpSocket* socket, uint8_t* destination, int16_t maximum);

int tcp_sock_connect(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                     RxHandler handler);
int tcp_sock_listen(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                    RxHandler handler, uint16_t timeout);
void tcp_sock_close(TcpSocket* socket);
void tcp_sock_abort(TcpSocket* socket);
int tcp_copy_out(TcpSocket* socket, uint8_t* destination, int16_t maximum);
int tcp_queue_data(TcpSocket* socket, const uint8_t* data, int16_t count);

// ====================================================================== socket reads, writes and waits

int sock_read_some(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_read_all(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_write_some(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_write_all(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_set_rx_buffer(SockCommon* socket, uint8_t* buffer, int16_t size);
void sock_set_mode(SockCommon* socket, uint16_t value);
void sock_push(SockCommon* socket);
void sock_mark_push(SockCommon* socket);
int sock_bytes_ready(SockCommon* socket);
void sock_start_close(SockCommon* socket);
const char* sock_error_text(SockCommon* socket);

int sock_put_line(SockCommon* socket, const char* text);
int sock_Printf(SockCommon* socket, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int sock_get_line(SockCommon* socket, char* buffer, int size);

int sock_wait_connected(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_readable(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_finished(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);

// ====================================================================== trace

void trace_start();
// Registers a secret (a password) that the trace never writes in the clear.
void trace_add_secret(const char* secret);
