// The core: the shared records, the socket lists, and the leaf routines
// every layer calls (console, byte order, checksum, copies, deadlines,
// address text). It calls nothing above itself; the host services it
// stands on come with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"
#include "core/wire_fields.h"
#include "host.h"

// The two stack-wide socket lists, with the yield hook the open routines
// copy into each new socket.
struct SocketLists {
    UdpSocket* udp_sockets = nullptr;
    TcpSocket* tcp_sockets = nullptr;
    YieldHook default_yield_hook = nullptr;
};
extern SocketLists socket_lists;

inline UdpSocket*& udp_sockets = socket_lists.udp_sockets;
inline TcpSocket*& tcp_sockets = socket_lists.tcp_sockets;
// Copied into yield_hook by the open routines.
inline YieldHook& default_yield_hook = socket_lists.default_yield_hook;

// ====================================================================== leaf routines

void console_char(char c);
void console_text(const char* text);
void console_hex_byte(uint8_t value);

uint32_t byte_swap32(uint32_t value);
uint16_t byte_swap16(uint16_t value);
uint16_t ones_complement_sum(const void* start, uint16_t length);
void block_copy(const void* source, void* destination, uint16_t count);
int block_compare(const void* first, const void* second, uint16_t count);

uint32_t deadline_ticks(uint16_t ticks);
uint32_t deadline_secs(uint16_t seconds);
int deadline_passed(uint32_t deadline);
uint32_t optional_deadline_secs(uint16_t seconds);
int optional_deadline_passed(uint32_t deadline);

// Reads a decimal number the way atoi does (leading white space, an
// optional sign, digits up to the first other character; 0 without digits),
// wrapping modulo 2^32 instead of overflowing.
uint32_t core_decimal_value(const char* text);

// ====================================================================== address text and byte order

char* addr_to_text(char* buffer, IpAddr address);
IpAddr text_to_addr(const char* text);
bool is_addr_text(const char* text);
IpAddr numeric_to_addr(const char* text);
char* strip_line_end(char* text);
uint16_t host_to_net16(uint16_t value);
uint16_t net_to_host16(uint16_t value);
uint32_t host_to_net32(uint32_t value);
uint32_t net_to_host32(uint32_t value);

// ====================================================================== interruptible waits

// Raised by an interruptible wait (ARP or name resolution) while it runs;
// break_seen is set when a break hit such a wait.
struct BreakFlags {
    int16_t interrupts_wait = 0;  // 1 while an interruptible wait runs
    int16_t seen = 0;             // set when a break hit such a wait
};
extern BreakFlags break_flags;

inline int16_t& break_interrupts_wait = break_flags.interrupts_wait;
inline int16_t& break_seen = break_flags.seen;

// Ends the program with "ERROR: user stack size error" when the record is
// unusable (null).
void check_record_fits(const void* record, size_t size);

// Puts the core back to the state the program is loaded with (tests
// only; net_reset calls it).
void core_reset();
