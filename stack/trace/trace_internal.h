// The debug trace's state and routines, shared by its files and the tests.
#pragma once

#include <cstdint>

#include "trace/trace.h"

constexpr int TRACE_FILE_NAME_SIZE = 128;
constexpr int TRACE_FILE_NAME_MAX = 126;
constexpr int TRACE_SCRATCH_SIZE = 17;
constexpr int TRACE_SECRET_CAPACITY = 8;
constexpr int TRACE_SECRET_MAX = 255;

// The trace file and what the keywords chose to trace.
struct TraceState {
    char file_name[TRACE_FILE_NAME_SIZE] = "";
    int file = -1;  // -1 while the file is not open
    int16_t proto_tcp = 0;
    int16_t proto_udp = 0;
    int16_t mode_headers = 0;
    int16_t mode_dump = 0;
    ConfigHook chained_hook = nullptr;
};
extern TraceState trace_state;

inline char (&trace_file_name)[TRACE_FILE_NAME_SIZE] = trace_state.file_name;
inline int& trace_file = trace_state.file;
inline int16_t& trace_proto_tcp = trace_state.proto_tcp;
inline int16_t& trace_proto_udp = trace_state.proto_udp;
inline int16_t& trace_mode_headers = trace_state.mode_headers;
inline int16_t& trace_mode_dump = trace_state.mode_dump;
inline ConfigHook& trace_chained_hook = trace_state.chained_hook;
extern const char* const trace_state_names[13];

int trace_keyword(const char* name, const char* value);
void trace_on_transmit(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                       uint16_t site, uint16_t datagram_bytes);
void trace_on_receive(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                      uint16_t site, uint16_t datagram_bytes);
void trace_record(const char* label, SockCommon* socket, const uint8_t* ip,
                  const uint8_t* transport, uint16_t site, uint16_t datagram_bytes);
void trace_text(const char* text);

// How many byte streams (one direction of one connection, or one UDP
// address pair) the trace follows to mask secrets split across datagrams,
// and how much of each it keeps: enough to join any secret but its last byte.
constexpr int TRACE_STREAM_CAPACITY = 16;
constexpr int TRACE_STREAM_TAIL = TRACE_SECRET_MAX - 1;

// Writes the payload of the datagram at ip (transport header at transport)
// as dump rows, with every registered secret masked, also one that began
// in an earlier datagram of the same stream.
void trace_dump(const uint8_t* ip, const uint8_t* transport, const uint8_t* payload, int length);

// Marks in mask (one byte per byte) every byte that belongs to an occurrence
// of a registered secret. With open_end, the bytes at the end that are the
// beginning of a secret are marked too, since what follows is not known
// yet. Returns false when secrets were lost because the table was full, in
// which case nothing may be dumped.
bool trace_mark_secrets(const uint8_t* bytes, int length, uint8_t* mask, bool open_end);

// Marks the payload's secret bytes in mask as trace_mark_secrets does, but
// over the payload joined to what its stream carried just before it (by
// sequence number for TCP, one datagram after the other for UDP); then
// keeps the stream's last bytes for the next time. Same result.
bool trace_mark_stream(const uint8_t* ip, const uint8_t* transport, const uint8_t* payload,
                       int length, uint8_t* mask);

// Forgets every stream (at start-up).
void trace_forget_streams();

// Put the trace back to the values the program is loaded with (tests
// only; net_reset calls them all). An open trace file is closed.
void trace_setup_reset();
void trace_secret_reset();
void trace_streams_reset();
void trace_pcap_reset();
void trace_dump_reset();
