// The DNS resolver's own routines and state, shared by its files and by the
// tests and fuzz targets. Everything reads only inside the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "names/names.h"

// One DNS message as sent or received: a 12-byte header and up to 512 bytes.
constexpr int DNS_BUFFER_SIZE = 524;
// The name being asked, with its suffix, as text.
constexpr int DNS_NAME_TEXT_SIZE = 512;
// An encoded name (length bytes, labels, final zero) may not exceed this.
constexpr int DNS_ENCODED_NAME_MAX = 255;
constexpr int DNS_LABEL_MAX = 63;
// Source ports are drawn at random from here up (never a well-known port).
constexpr uint16_t DNS_FIRST_SOURCE_PORT = 1024;
constexpr uint16_t DNS_SERVER_PORT = 53;
constexpr uint16_t DNS_QUERY_FLAGS = 0x0100;   // standard query, recursion desired

// What one resolution keeps in the resolving call's frame: the socket, the
// message buffer (query, then reply), and a copy of the query as sent so that
// a reply can be matched against it.
struct DnsExchange {
    UdpSocket socket;
    uint8_t buffer[DNS_BUFFER_SIZE];
    uint8_t query[DNS_BUFFER_SIZE];
    int16_t query_length;        // 0 while nothing has been sent
    uint16_t query_id;           // the ID of the current nameserver's turn
    uint16_t source_port;        // our port for the current nameserver's turn
    uint32_t overall_deadline;
    bool cut_short;              // overall deadline passed or Ctrl-Break seen
};

// The socket comes first, so that its receive handler finds the exchange
// from the socket it is called for.
static_assert(offsetof(DnsExchange, socket) == 0);

struct DnsState {
    const char* current_suffix = nullptr;  // the search suffix of the current step, or null
};
extern DnsState dns_state;

inline const char*& current_suffix = dns_state.current_suffix;

// The suffix for search step n of list (see dns_encode.cpp).
const char* domain_suffix(const char* list, int n);

// Writes the name (and, for a dotless name, current_suffix) as labels at
// destination, which must hold DNS_ENCODED_NAME_MAX bytes. Returns the bytes
// written including the final zero, or -1 when the name cannot be sent: a
// label over 63 characters, an empty label (two dots in a row, a leading
// dot), or an encoded name over 255 bytes.
int dns_encode_name(uint8_t* destination, const char* name);

// The number of bytes the (possibly compressed) name at position occupies in
// a message of length bytes, or -1 when it runs past the end. Compression
// pointers are not followed.
int dns_skip_name(const uint8_t* message, int length, int position);

// 0 when an IN A record with a 4-byte RDATA was found (its bytes copied to
// *address still in network order), the response code (1 to 15) when it is
// not 0, -1 otherwise (including every record that runs past length).
int dns_parse_reply(const uint8_t* message, int length, IpAddr* address);

// True when a received message answers the query: the response bit is set,
// the ID equals the query's and its one question is the query's question
// (name compared without regard to case, type and class equal).
bool dns_reply_matches(const uint8_t* reply, int reply_length, const uint8_t* query,
                       int query_length);

// An ID that cannot be predicted, from the system's random source.
uint16_t dns_new_query_id();
// A source port that cannot be predicted either (RFC 5452): random, at least
// DNS_FIRST_SOURCE_PORT, and not taken by any UDP or TCP socket.
uint16_t dns_new_source_port();

// The receive handler of the resolver's socket (the socket of a DnsExchange).
// A datagram is kept only when it answers the query in flight
// (dns_reply_matches) and no acceptable one is waiting yet, so junk arriving
// after the answer cannot replace it.
int dns_take_datagram(SockCommon* socket, uint8_t* data, int16_t length,
                      const PseudoHeader* pseudo, const uint8_t* udp);

// Builds the query in the exchange's buffer, reopens its socket from the
// exchange's source port to the nameserver and sends it. Returns the query's
// length, 0 when the socket could not be opened (nothing sent), -1 when the
// name cannot be encoded (nothing sent).
int dns_send_query(DnsExchange& exchange, const char* name, IpAddr nameserver, uint16_t query_id);

// Asks one nameserver (up to four tries); the address found or 0. *no_answer
// is set while no acceptable reply came.
IpAddr dns_query_server(DnsExchange& exchange, const char* name, bool use_suffix,
                        IpAddr nameserver, bool* no_answer);

// Put the resolver's state back to its load-time value (tests only).
void dns_suffix_reset();
