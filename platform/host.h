// Host services: what the stack and the programs need from the machine
// underneath: the console, keyboard, clock and packet driver that the stack
// was written against, each provided here by Linux system calls.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- console
// One character straight to the user's terminal (/dev/tty), never to
// standard output. Without a terminal it goes to standard error; with
// ZEPNET_CONSOLE=FILE set it is appended to FILE.
void host_console_char(char c);

// ---------------------------------------------------------------- tick clock
// Ticks run at 1165/64 per second and count from midnight, wrapping to 0
// at HOST_TICKS_PER_DAY. The real clock is monotonic: setting the wall
// clock does not move it.
constexpr uint32_t HOST_TICKS_PER_DAY = 1573040;
uint32_t host_tick_count();

// The virtual clock, for tests: once switched on, time moves only when a
// test moves it, or by one tick for every idle pass of the poll loop.
void host_clock_use_virtual(uint32_t start_tick);
void host_clock_set(uint32_t tick);      // virtual clock only
void host_clock_advance(uint32_t ticks); // virtual clock only, wraps at midnight
bool host_clock_is_virtual();

// ---------------------------------------------------------------- keyboard and Ctrl-Break
// The break routine is called from host_key_status() when a Ctrl-Break
// (SIGINT) is pending, as DOS calls its interrupt 23h handler. A result of
// 0 ends the program at once with status 0, without running the exit list.
using HostBreakRoutine = int (*)();
void host_set_break_routine(HostBreakRoutine routine);

// Keyboard status: delivers a pending break first, then tells whether a key
// is waiting on the terminal (1) or not (0). Keys are only looked at once a
// program has asked for them with host_keyboard_enable.
int host_key_status();
void host_keyboard_enable(bool on);

// Marks a break as pending, as SIGINT does (for tests).
void host_raise_break();

// ---------------------------------------------------------------- idle
// Called by the poll loop after a pass that found no frame. After a few
// such passes in a row it blocks until a frame is readable, a key waits
// (when enabled), a signal arrives or the next tick begins. Under the
// virtual clock it advances the clock by one tick instead.
void host_idle();
// Called when a pass did find work, so the next idle pass spins again.
void host_busy();

// ---------------------------------------------------------------- process
// Ends the program at once, without the exit list.
[[noreturn]] void host_exit_now(int status);

// ---------------------------------------------------------------- files and environment
// The environment value of name, or null.
const char* host_getenv(const char* name);
// The running program's full path (/proc/self/exe) into buffer; false when
// it cannot be found or does not fit.
bool host_program_path(char* buffer, size_t size);

// Files by small integer handle; a handle of -1 means failure.
// Opens a regular file for reading; anything else (a directory, a device,
// a FIFO) counts as a file that cannot be opened.
int host_file_open_read(const char* path);
// One byte into *byte: 1 when read, 0 at the end of the file or on an error.
int host_file_read_byte(int handle, uint8_t* byte);
int host_file_create(const char* path);  // truncates an existing file
int host_file_write(int handle, const void* data, size_t count);
int host_file_duplicate(int handle);     // -1 on failure
void host_file_close(int handle);

// Free bytes on the file system of the current directory (64 bits), or -1.
int64_t host_disk_free_bytes();

// ---------------------------------------------------------------- pcap trace
// A capture file in the classic pcap format, with microsecond stamps from
// the host's real-time clock. One file per program run; opening truncates.
constexpr uint32_t HOST_PCAP_ETHERNET = 1;   // link type: Ethernet II frames
constexpr uint32_t HOST_PCAP_RAW_IP = 101;   // link type: bare IP datagrams
constexpr uint32_t HOST_PCAP_SNAP_LENGTH = 65535;

// Creates the file and writes its header; false when it cannot be made or
// when a capture file is already open.
bool host_pcap_open(const char* path, uint32_t link_type);
bool host_pcap_is_open();
// Appends one frame: `captured` bytes of it are in the file, `wire_length` is
// how long it really was.
void host_pcap_write(const uint8_t* frame, uint32_t captured, uint32_t wire_length);
void host_pcap_close();

// ---------------------------------------------------------------- random bytes
// Fills buffer with count bytes from the system's random source (getrandom,
// else /dev/urandom; failing both, a weak mix of the clocks).
void host_random_bytes(void* buffer, size_t count);

// ---------------------------------------------------------------- text-screen flags
// The two status rows that the TCP code marks when debug_messages is above
// 1: row 0 for segments sent, row 1 for segments received. Kept in memory.
void host_screen_flags(int row, uint16_t tcp_flags);
