// SNTP for daytime -n (RFC 4330, the client side of RFC 5905): the request,
// the checks on a reply and the clock offset. Pure functions over bytes and
// numbers, with no sockets, so that each can be tried on its own.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t NTP_PORT = 123;
constexpr int NTP_PACKET_SIZE = 48;

// A 64-bit NTP timestamp: seconds since 1900 (wrapping in 2036) and the
// fraction of a second in units of 2^-32 s.
struct NtpTimestamp {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
};

inline bool operator==(NtpTimestamp a, NtpTimestamp b) {
    return a.seconds == b.seconds && a.fraction == b.fraction;
}

// The fraction bits that the request fills with random bits, so that a
// forged reply must guess them as well as our port (about 4 ms of the
// fraction; the exact send time is kept aside for the offset).
constexpr uint32_t SNTP_RANDOM_FRACTION_MASK = 0x00FFFFFFu;

// Our transmit timestamp for a request sent at `unix_nanos`: that time with
// the bits of SNTP_RANDOM_FRACTION_MASK taken from `random_bits`.
NtpTimestamp sntp_transmit_stamp(int64_t unix_nanos, uint32_t random_bits);

// The Unix time in nanoseconds as an NTP timestamp.
NtpTimestamp ntp_from_unix_nanos(int64_t unix_nanos);

// An NTP timestamp as Unix nanoseconds. The era is chosen as for the TIME
// protocol's 32-bit count: seconds below 2^31 belong to the era that starts
// in 2036, the others to 1968-2036.
int64_t ntp_to_unix_nanos(NtpTimestamp stamp);

// Writes the 48-byte client request: leap indicator 0, version 4, mode 3,
// everything else 0 but the transmit timestamp.
void sntp_build_request(uint8_t (&request)[NTP_PACKET_SIZE], NtpTimestamp transmit);

enum class SntpVerdict {
    ignored,  // not an answer to our request, or one that cannot be used
    time,     // a server's time: receive and transmit are set
    kiss,     // a kiss-o'-death: kiss_code holds its four characters
};

struct SntpReply {
    NtpTimestamp receive;   // T2: when the server took our request
    NtpTimestamp transmit;  // T3: when the server sent its reply
    char kiss_code[5] = {}; // printable, NUL-terminated
};

// Checks one datagram against the request whose transmit timestamp was
// `sent`. It must be at least 48 bytes, mode 4 (server), version 3 or 4 and
// carry `sent` as its origin timestamp. Stratum 0 then is a kiss-o'-death;
// otherwise the stratum must be 1 to 15, the leap indicator not 3 (clock
// not synchronised) and the transmit timestamp not 0.
SntpVerdict sntp_check_reply(const uint8_t* data, size_t length, NtpTimestamp sent, SntpReply* reply);

// The clock offset ((T2 - T1) + (T3 - T4)) / 2 in nanoseconds: how far the
// server's clock is ahead of ours. T1 and T4 are our send and receive times.
int64_t sntp_offset_nanos(int64_t t1, int64_t t2, int64_t t3, int64_t t4);

// Whole Unix seconds, rounded to the nearest, of the time `unix_nanos`
// shifted by `offset_nanos`, plus `offset_seconds` (the added minutes).
int64_t sntp_unix_seconds(int64_t unix_nanos, int64_t offset_nanos, int64_t offset_seconds);
