// The socket calls the programs use on both kinds of socket: reads and
// writes, modes, lines and formatted I/O, and the waits.
#pragma once

#include <cstdint>

#include "transport/tcp.h"

// ====================================================================== reads, writes, modes

struct __attribute__((packed)) SockAddressRecord {
    uint16_t zero;
    uint16_t port;
    IpAddr address;
    uint8_t padding[6];
};
static_assert(sizeof(SockAddressRecord) == 14);

int sock_read_some(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_read_all(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_write_some(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_write_all(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_write_byte(SockCommon* socket, uint8_t byte);
int sock_read_byte(SockCommon* socket);
int sock_send_from_caller(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_set_rx_buffer(SockCommon* socket, uint8_t* buffer, int16_t size);
void sock_set_mode(SockCommon* socket, uint16_t value);
void sock_push(SockCommon* socket);
void sock_mark_push(SockCommon* socket);
int sock_bytes_ready(SockCommon* socket);
int sock_is_connected(SockCommon* socket);
void sock_start_close(SockCommon* socket);
int sock_active_kind(SockCommon* socket);
const char* sock_state_text(SockCommon* socket);
const char* sock_error_text(SockCommon* socket);
int sock_peer_address(SockCommon* socket, void* destination, int* length);
int sock_local_address(SockCommon* socket, void* destination, int* length);
void sock_set_yield(SockCommon* socket, YieldHook hook);
int tcp_sock_is_listed(TcpSocket* socket);

// ====================================================================== socket: lines and formatted I/O

constexpr int SOCK_PRINTF_SIZE = 2048;

int sock_put_line(SockCommon* socket, const char* text);
int sock_Printf(SockCommon* socket, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int sock_get_line(SockCommon* socket, char* buffer, int size);
void sock_ack_consumed(SockCommon* socket);
// Reads one line of up to 2048 characters when one is complete and scans
// it by format; the count of items converted, 0 when no line is ready, or
// -1 when the socket died.
int sock_read_formatted(SockCommon* socket, const char* format, ...)
    __attribute__((format(scanf, 2, 3)));

// ====================================================================== socket: waits

int sock_wait_connected(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_readable(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_finished(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
void sock_set_deadline(SockCommon* socket, uint16_t seconds);
int sock_deadline_passed(SockCommon* socket);
int tcp_past_handshake(TcpSocket* socket);
