// daytime -n: the checks on an SNTP reply, the request, and the timestamp
// and offset arithmetic (with the 2036 wrap of the seconds count).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../../../programs/daytime/sntp.h"

namespace {

// Test times are signed nanoseconds since 1970, so whole seconds are written as multiples of
// SECOND.
constexpr int64_t SECOND = 1000000000;
// The client's transmit timestamp. A reply is matched to the request by carrying these eight bytes
// back unchanged in its origin field at bytes 24 to 31.
const NtpTimestamp SENT{0xED0D6C81u, 0x12345678u};
const NtpTimestamp SERVER_RECEIVE{0xED0D6C82u, 0x40000000u};
const NtpTimestamp SERVER_TRANSMIT{0xED0D6C82u, 0x80000000u};  // the reply's T2 and T3

// Writes a timestamp as eight big-endian bytes at `at`: the seconds, then the fraction. For
// example, seconds 0xED0D6C81 become ED 0D 6C 81.
void put_stamp(std::vector<uint8_t>& packet, size_t at, NtpTimestamp stamp) {
    for (int i = 0; i < 4; ++i) {
        // The shift 24 - 8*i takes byte i from the most significant end, so i = 0 gives bits 31 to
        // 24.
        packet[at + i] = static_cast<uint8_t>(stamp.seconds >> (24 - 8 * i));
        packet[at + 4 + i] = static_cast<uint8_t>(stamp.fraction >> (24 - 8 * i));
    }
}

// A reply a stratum-2 server gives to the request stamped SENT.
std::vector<uint8_t> good_reply() {
    // Starts from all zeros, so the fields the checks do not look at (poll, precision, root delay
    // and dispersion) stay 0.
    std::vector<uint8_t> packet(NTP_PACKET_SIZE, 0);
    // Leap 0, version 4, mode 4 (server) packs to 0x24.
    packet[0] = 0 << 6 | 4 << 3 | 4;
    packet[1] = 2;
    // Four reference-identifier bytes at 12 to 15. The kiss cases overwrite this same field with
    // their four-letter code.
    std::memcpy(&packet[12], "\xc6\x33\x64\x01", 4);
    put_stamp(packet, 16, SERVER_RECEIVE);
    // The origin field equals SENT, so this reply passes the origin check. Cases that flip one bit
    // of bytes 24 to 31 fail it.
    put_stamp(packet, 24, SENT);
    // The receive timestamp (T2) at 32 and the transmit timestamp (T3) at 40. The Verdict test
    // reads these sixteen bytes back out of the parsed reply.
    put_stamp(packet, 32, SERVER_RECEIVE);
    put_stamp(packet, 40, SERVER_TRANSMIT);
    return packet;
}

// Packs leap into the top 2 bits, version into the next 3 and mode into the low 3.
void set_first_byte(std::vector<uint8_t>& p, int leap, int version, int mode) {
    p[0] = static_cast<uint8_t>(leap << 6 | version << 3 | mode);
}

// Each case changes one thing in good_reply through `change` and gives the verdict
// sntp_check_reply must return.
struct ReplyCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    SntpVerdict verdict;
    const char* kiss_code;  // for kiss
};

// The table gives the accepted ranges: versions 3 and 4 but not 2 or 5, strata 1 to 15 but not 16
// or 255, and mode 4 only. Leap 3 is passed over unless the stratum is 0. Any length from 48 bytes
// up is taken (68 with key and digest), while 47 bytes or none are not. A transmit timestamp is
// rejected only when both its seconds and its fraction are zero.
const ReplyCase reply_cases[] = {
    {"good", [](auto&) {}, SntpVerdict::time, ""},
    {"version_3", [](auto& p) { set_first_byte(p, 0, 3, 4); }, SntpVerdict::time, ""},
    {"leap_1_insert_second", [](auto& p) { set_first_byte(p, 1, 4, 4); }, SntpVerdict::time, ""},
    {"stratum_1", [](auto& p) { p[1] = 1; }, SntpVerdict::time, ""},
    {"stratum_15", [](auto& p) { p[1] = 15; }, SntpVerdict::time, ""},
    {"with_key_and_digest", [](auto& p) { p.resize(68, 0xAB); }, SntpVerdict::time, ""},
    {"transmit_seconds_0_fraction_not", [](auto& p) { put_stamp(p, 40, NtpTimestamp{0, 1}); },
     SntpVerdict::time, ""},
    {"origin_seconds_differ", [](auto& p) { p[27] ^= 1; }, SntpVerdict::ignored, ""},
    {"origin_random_bits_differ", [](auto& p) { p[31] ^= 0x80; }, SntpVerdict::ignored, ""},
    {"mode_3_client", [](auto& p) { set_first_byte(p, 0, 4, 3); }, SntpVerdict::ignored, ""},
    {"mode_5_broadcast", [](auto& p) { set_first_byte(p, 0, 4, 5); }, SntpVerdict::ignored, ""},
    {"version_2", [](auto& p) { set_first_byte(p, 0, 2, 4); }, SntpVerdict::ignored, ""},
    {"version_5", [](auto& p) { set_first_byte(p, 0, 5, 4); }, SntpVerdict::ignored, ""},
    {"stratum_16", [](auto& p) { p[1] = 16; }, SntpVerdict::ignored, ""},
    {"stratum_255", [](auto& p) { p[1] = 255; }, SntpVerdict::ignored, ""},
    {"leap_3_unsynchronised", [](auto& p) { set_first_byte(p, 3, 4, 4); }, SntpVerdict::ignored, ""},
    {"zero_transmit", [](auto& p) { put_stamp(p, 40, NtpTimestamp{}); }, SntpVerdict::ignored, ""},
    {"short_47_bytes", [](auto& p) { p.resize(47); }, SntpVerdict::ignored, ""},
    {"empty", [](auto& p) { p.clear(); }, SntpVerdict::ignored, ""},
    {"kiss_rate",
     [](auto& p) {
         // A kiss-o'-death may carry leap 3. Stratum 0 makes it a kiss, where a stratum-2 reply
         // with leap 3 would be ignored.
         set_first_byte(p, 3, 4, 4);
         p[1] = 0;
         std::memcpy(&p[12], "RATE", 4);
     },
     SntpVerdict::kiss, "RATE"},
    {"kiss_deny_leap_0_zero_transmit",
     [](auto& p) {
         // Leap 0 with a zero transmit timestamp is still a kiss. Stratum 0 is enough, even though
         // a zero transmit on a normal reply is ignored.
         p[1] = 0;
         std::memcpy(&p[12], "DENY", 4);
         put_stamp(p, 40, NtpTimestamp{});
     },
     SntpVerdict::kiss, "DENY"},
    {"kiss_unprintable_code",
     [](auto& p) {
         p[1] = 0;
         // The first byte is a control character. The expected code shows it replaced by '?',
         // while the printable bytes pass through.
         std::memcpy(&p[12], "\x1b[2J", 4);
     },
     SntpVerdict::kiss, "?[2J"},
    {"kiss_wrong_origin",
     [](auto& p) {
         p[1] = 0;
         std::memcpy(&p[12], "RATE", 4);
         // A kiss whose origin does not match SENT is passed over, not obeyed. A reply not tied to
         // our request therefore cannot end the exchange.
         p[31] ^= 1;
     },
     SntpVerdict::ignored, ""},
    {"kiss_mode_3",
     [](auto& p) {
         // Stratum 0 in a client-mode (3) packet is not a kiss. The mode check still rejects it.
         set_first_byte(p, 3, 4, 3);
         p[1] = 0;
     },
     SntpVerdict::ignored, ""},
};

// Named by their name in test listings.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class SntpReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

INSTANTIATE_TEST_SUITE_P(Replies, SntpReplyCheck, ::testing::ValuesIn(reply_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SntpReplyCheck, Verdict) {
    const ReplyCase& c = GetParam();
    std::vector<uint8_t> packet = good_reply();
    c.change(packet);
    SntpReply reply;
    // The length goes in with the bytes, so the short and empty cases test the size check rather
    // than reading past the vector.
    SntpVerdict verdict = sntp_check_reply(packet.data(), packet.size(), SENT, &reply);
    ASSERT_EQ(static_cast<int>(verdict), static_cast<int>(c.verdict));
    // Writing the parsed receive and transmit timestamps back to bytes must reproduce packet bytes
    // 32 to 47. This shows both fields were read from the right offsets in big-endian order.
    if (verdict == SntpVerdict::time) {
        std::vector<uint8_t> stamps(16, 0);
        put_stamp(stamps, 0, reply.receive);
        put_stamp(stamps, 8, reply.transmit);
        EXPECT_EQ(stamps, std::vector<uint8_t>(packet.begin() + 32, packet.begin() + 48));
    }
    // The kiss code is compared as a C string, so it must be terminated after its four characters.
    if (verdict == SntpVerdict::kiss) {
        EXPECT_STREQ(reply.kiss_code, c.kiss_code);
    }
}

TEST(SntpRequest, ClientModeVersion4WithOurTransmitTimestamp) {
    uint8_t request[NTP_PACKET_SIZE];
    // The buffer is prefilled with 0xEE, so any byte sntp_build_request leaves unwritten shows up
    // as a mismatch against the zero bytes expected.
    std::memset(request, 0xEE, sizeof request);
    sntp_build_request(request, SENT);
    std::vector<uint8_t> expected(NTP_PACKET_SIZE, 0);
    expected[0] = 0x23;  // leap 0, version 4, mode 3
    put_stamp(expected, 40, SENT);
    EXPECT_EQ(std::vector<uint8_t>(request, request + NTP_PACKET_SIZE), expected);
}

// The seconds and the top of the fraction tell the time; the low 24 bits
// are the random ones.
TEST(SntpRequest, TransmitTimestampCarriesTheRandomBits) {
    // 1796787713 + 2208988800 (the seconds from 1900 to 1970) = 4005776513 = 0xEEC34C81.
    constexpr int64_t AT = 1796787713LL * SECOND + SECOND / 2;  // fraction 0x80000000
    struct Case {
        uint32_t random_bits;
        NtpTimestamp stamp;
    };
    // The top 8 fraction bits (0x80) come from the time and the low 24 from random_bits. The
    // random byte above them is dropped, so 0x12ABCDEF gives 0x80ABCDEF.
    const Case cases[] = {
        {0x00000000u, {0xEEC34C81u, 0x80000000u}},
        {0xFFFFFFFFu, {0xEEC34C81u, 0x80FFFFFFu}},
        {0x12ABCDEFu, {0xEEC34C81u, 0x80ABCDEFu}},
    };
    for (const Case& c : cases) {
        NtpTimestamp stamp = sntp_transmit_stamp(AT, c.random_bits);
        EXPECT_EQ(stamp.seconds, c.stamp.seconds) << std::hex << c.random_bits;
        EXPECT_EQ(stamp.fraction, c.stamp.fraction) << std::hex << c.random_bits;
    }
}

TEST(SntpTime, TimestampsAndTheEraOf2036) {
    struct Case {
        int64_t unix_nanos;
        NtpTimestamp stamp;
    };
    // Seconds at or above 0x80000000 are read in the era starting 1900, and those below it in the
    // era after the 2036 wrap. The usable span is therefore 1968 to 2104. For example, 0x80000000
    // - 2208988800 = -61505152, and 0x7FFFFFFF + 2^32 - 2208988800 = 4233462143.
    const Case cases[] = {
        {0, {2208988800u, 0}},
        {1796787713LL * SECOND + SECOND / 2, {0xEEC34C81u, 0x80000000u}},  // 2026-12-09 03:41:53.5
        {-61505152LL * SECOND, {0x80000000u, 0}},                          // 1968-01-20, the era's half
        {2085978495LL * SECOND + SECOND / 4, {0xFFFFFFFFu, 0x40000000u}},  // the last second before the wrap
        {2085978496LL * SECOND, {0, 0}},                                   // 2036-02-07 06:28:16, the wrap
        {2085978596LL * SECOND, {100, 0}},
        {4233462143LL * SECOND, {0x7FFFFFFFu, 0}},                         // 2104, the next era's half
    };
    for (const Case& c : cases) {
        NtpTimestamp stamp = ntp_from_unix_nanos(c.unix_nanos);
        EXPECT_EQ(stamp.seconds, c.stamp.seconds) << c.unix_nanos;
        EXPECT_EQ(stamp.fraction, c.stamp.fraction) << c.unix_nanos;
        // Each case is checked both ways, so the conversions are exact inverses at whole and
        // quarter seconds across the wrap.
        EXPECT_EQ(ntp_to_unix_nanos(c.stamp), c.unix_nanos) << std::hex << c.stamp.seconds;
    }
    // The fraction to the nanosecond, both ways.
    EXPECT_EQ(ntp_to_unix_nanos(ntp_from_unix_nanos(1796787713LL * SECOND + 123456789)),
              1796787713LL * SECOND + 123456789);
}

// The offset is ((T2 - T1) + (T3 - T4)) / 2. For "ahead" that is (5.1 s + 4.9 s) / 2 = 5 s. The
// set time is T4 + offset rounded to the nearest second, halves up, plus the minutes offset.
TEST(SntpTime, OffsetAndTheTimeSet) {
    constexpr int64_t NOW = 1796787713LL * SECOND;   // 2026-12-09 03:41:53
    constexpr int64_t WRAP = 2085978496LL * SECOND;  // 2036-02-07 06:28:16
    struct Case {
        const char* name;
        int64_t t1, t2, t3, t4;  // T2 and T3 as the server's seconds since 1900
        int64_t offset;
        int64_t minutes_offset;  // seconds
        int64_t unix_time;       // whole seconds set, of T4 + offset
    };
    const Case cases[] = {
        // The server 5 s ahead, 0.1 s each way, 0.1 s in the server.
        {"ahead", NOW, NOW + 5100 * SECOND / 1000, NOW + 5200 * SECOND / 1000, NOW + 300 * SECOND / 1000,
         5 * SECOND, 0, 1796787718},
        {"behind_plus_60_minutes", NOW, NOW - 2 * SECOND, NOW - 2 * SECOND, NOW, -2 * SECOND, 3600,
         1796787711 + 3600},
        {"rounds_up_at_a_half", NOW, NOW + SECOND / 2, NOW + SECOND / 2, NOW, SECOND / 2, 0, 1796787714},
        {"rounds_down_below_a_half", NOW, NOW + SECOND / 2 - 2, NOW + SECOND / 2 - 2, NOW, SECOND / 2 - 2,
         0, 1796787713},
        {"odd_halves", NOW, NOW + 1, NOW + 2, NOW, 1, 0, 1796787713},
        // Our clock just before the wrap, the server's a second ahead: the
        // reply comes in at the wrap and a half.
        {"across_the_wrap", WRAP - SECOND / 2, WRAP + SECOND / 2, WRAP + SECOND / 2, WRAP - SECOND / 2,
         SECOND, 0, 2085978497},
        // Our clock in 2026, the server's past the wrap.
        {"server_in_the_next_era", NOW, WRAP + 100 * SECOND, WRAP + 100 * SECOND, NOW,
         WRAP + 100 * SECOND - NOW, -60, 2085978596 - 60},
    };
    for (const Case& c : cases) {
        // T2 and T3 go through their wire form, as they come in a reply.
        int64_t t2 = ntp_to_unix_nanos(ntp_from_unix_nanos(c.t2));
        int64_t t3 = ntp_to_unix_nanos(ntp_from_unix_nanos(c.t3));
        int64_t offset = sntp_offset_nanos(c.t1, t2, t3, c.t4);
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(sntp_unix_seconds(c.t4, offset, c.minutes_offset), c.unix_time) << c.name;
    }
    // -0.5 s - 1 ns plus half a second is -1 ns, which rounds to -1 rather than 0.
    EXPECT_EQ(sntp_unix_seconds(-SECOND / 2 - 1, 0, 0), -1);  // floors below 1970 too
}

}  // namespace
