// SNTP for daytime -n: building the request, checking a reply, and the
// arithmetic of NTP timestamps and the clock offset.
#include "sntp.h"

#include <cstring>

#include "time_text.h"

namespace {

constexpr int64_t NANOS_PER_SECOND = 1000000000;

constexpr uint8_t MODE_CLIENT = 3;
constexpr uint8_t MODE_SERVER = 4;
constexpr uint8_t VERSION = 4;
constexpr uint8_t LEAP_UNSYNCHRONISED = 3;
constexpr uint8_t STRATUM_KISS = 0;
constexpr uint8_t STRATUM_LAST = 15;

// Field offsets in the 48-byte header.
constexpr size_t STRATUM = 1;
constexpr size_t REFERENCE_ID = 12;
constexpr size_t ORIGIN = 24;
constexpr size_t RECEIVE = 32;
constexpr size_t TRANSMIT = 40;

int64_t floor_divide(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if (value % divisor != 0 && value < 0) --quotient;
    return quotient;
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

NtpTimestamp get_stamp(const uint8_t* p) {
    return NtpTimestamp{get32(p), get32(p + 4)};
}

}  // namespace

NtpTimestamp ntp_from_unix_nanos(int64_t unix_nanos) {
    int64_t seconds = floor_divide(unix_nanos, NANOS_PER_SECOND);
    uint64_t nanos = static_cast<uint64_t>(unix_nanos - seconds * NANOS_PER_SECOND);
    NtpTimestamp stamp;
    // The count of seconds since 1900 wraps in 2036: its low 32 bits.
    stamp.seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds + SECONDS_1900_TO_1970));
    // Rounded up, so that turning the stamp back into nanoseconds (which
    // rounds down) gives the same count.
    stamp.fraction = static_cast<uint32_t>(((nanos << 32) + NANOS_PER_SECOND - 1) / NANOS_PER_SECOND);
    return stamp;
}

NtpTimestamp sntp_transmit_stamp(int64_t unix_nanos, uint32_t random_bits) {
    NtpTimestamp stamp = ntp_from_unix_nanos(unix_nanos);
    stamp.fraction = (stamp.fraction & ~SNTP_RANDOM_FRACTION_MASK) | (random_bits & SNTP_RANDOM_FRACTION_MASK);
    return stamp;
}

int64_t ntp_to_unix_nanos(NtpTimestamp stamp) {
    int64_t seconds = unix_time_from_server(stamp.seconds, 0);
    int64_t nanos = static_cast<int64_t>((static_cast<uint64_t>(stamp.fraction) * NANOS_PER_SECOND) >> 32);
    return seconds * NANOS_PER_SECOND + nanos;
}

void sntp_build_request(uint8_t (&request)[NTP_PACKET_SIZE], NtpTimestamp transmit) {
    std::memset(request, 0, sizeof request);
    request[0] = static_cast<uint8_t>(VERSION << 3 | MODE_CLIENT);
    put32(request + TRANSMIT, transmit.seconds);
    put32(request + TRANSMIT + 4, transmit.fraction);
}

SntpVerdict sntp_check_reply(const uint8_t* data, size_t length, NtpTimestamp sent, SntpReply* reply) {
    if (data == nullptr || length < static_cast<size_t>(NTP_PACKET_SIZE)) return SntpVerdict::ignored;
    uint8_t leap = data[0] >> 6;
    uint8_t version = (data[0] >> 3) & 7;
    uint8_t mode = data[0] & 7;
    if (mode != MODE_SERVER || (version != 3 && version != 4)) return SntpVerdict::ignored;
    if (!(get_stamp(data + ORIGIN) == sent)) return SntpVerdict::ignored;

    uint8_t stratum = data[STRATUM];
    if (stratum == STRATUM_KISS) {
        // The code is four ASCII characters; anything else is shown as '?'
        // so that a hostile server cannot write to the terminal.
        for (int i = 0; i < 4; ++i) {
            uint8_t c = data[REFERENCE_ID + i];
            reply->kiss_code[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        reply->kiss_code[4] = '\0';
        return SntpVerdict::kiss;
    }
    if (stratum > STRATUM_LAST || leap == LEAP_UNSYNCHRONISED) return SntpVerdict::ignored;
    NtpTimestamp transmit = get_stamp(data + TRANSMIT);
    if (transmit == NtpTimestamp{}) return SntpVerdict::ignored;

    reply->receive = get_stamp(data + RECEIVE);
    reply->transmit = transmit;
    return SntpVerdict::time;
}

int64_t sntp_offset_nanos(int64_t t1, int64_t t2, int64_t t3, int64_t t4) {
    // Halved separately so that the sum cannot overflow; the halves'
    // remainders are added back.
    int64_t a = t2 - t1;
    int64_t b = t3 - t4;
    return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

int64_t sntp_unix_seconds(int64_t unix_nanos, int64_t offset_nanos, int64_t offset_seconds) {
    int64_t nanos = unix_nanos + offset_nanos + NANOS_PER_SECOND / 2;
    return floor_divide(nanos, NANOS_PER_SECOND) + offset_seconds;
}
