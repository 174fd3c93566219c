// daytime -n's check of an SNTP reply on arbitrary datagrams, and the offset
// arithmetic on whatever timestamps it lets through. Checked:
//   - a reply taken for the time really is one: 48 bytes or more, mode 4,
//     version 3 or 4, our origin timestamp, stratum 1 to 15, leap
//     indicator not 3, a transmit timestamp that is not 0, and the receive
//     and transmit timestamps handed back are the reply's own;
//   - a kiss-o'-death has stratum 0, our origin timestamp and a code of
//     four printable characters;
//   - no arithmetic on the timestamps overflows (the sanitizer's check),
//     and Unix time turned into a timestamp and back is unchanged.
//
// Input: byte 0 (bit 0: take our transmit timestamp from the datagram's
// origin field, so that replies to us are reached; the other bits: the
// round trip in milliseconds), bytes 1-8 our transmit timestamp otherwise,
// the rest the datagram. It is copied into a buffer of exactly its size,
// so that the sanitizer sees any read beyond it.
#include <cstring>
#include <vector>

#include "../../programs/daytime/sntp.h"
#include "fuzz_checks.h"

namespace {

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

NtpTimestamp stamp_at(const uint8_t* p) {
    return NtpTimestamp{get32(p), get32(p + 4)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    std::vector<uint8_t> datagram(data + 9, data + size);
    NtpTimestamp sent = stamp_at(data + 1);
    if ((data[0] & 1) && datagram.size() >= 32) sent = stamp_at(datagram.data() + 24);

    SntpReply reply;
    SntpVerdict verdict = sntp_check_reply(datagram.data(), datagram.size(), sent, &reply);
    if (verdict == SntpVerdict::ignored) return 0;

    const uint8_t* p = datagram.data();
    if (datagram.size() < static_cast<size_t>(NTP_PACKET_SIZE)) fuzz_invariant_broken("48 bytes at least");
    if ((p[0] & 7) != 4) fuzz_invariant_broken("mode 4");
    if (((p[0] >> 3) & 7) != 3 && ((p[0] >> 3) & 7) != 4) fuzz_invariant_broken("version 3 or 4");
    if (!(stamp_at(p + 24) == sent)) fuzz_invariant_broken("our origin timestamp");

    if (verdict == SntpVerdict::kiss) {
        if (p[1] != 0) fuzz_invariant_broken("a kiss-o'-death has stratum 0");
        if (std::strlen(reply.kiss_code) != 4) fuzz_invariant_broken("a code of four characters");
        for (int i = 0; i < 4; ++i)
            if (reply.kiss_code[i] < 0x20 || reply.kiss_code[i] > 0x7E)
                fuzz_invariant_broken("a printable code");
        return 0;
    }

    if (p[1] < 1 || p[1] > 15) fuzz_invariant_broken("stratum 1 to 15");
    if ((p[0] >> 6) == 3) fuzz_invariant_broken("leap indicator not 3");
    if (reply.transmit == NtpTimestamp{}) fuzz_invariant_broken("a transmit timestamp");
    if (!(reply.receive == stamp_at(p + 32)) || !(reply.transmit == stamp_at(p + 40)))
        fuzz_invariant_broken("the reply's own timestamps");

    // Our clock as the sent stamp says, the reply back after the round trip.
    int64_t t1 = ntp_to_unix_nanos(sent);
    int64_t t4 = t1 + static_cast<int64_t>(data[0] >> 1) * 1000000;
    int64_t t2 = ntp_to_unix_nanos(reply.receive);
    int64_t t3 = ntp_to_unix_nanos(reply.transmit);
    NtpTimestamp again = ntp_from_unix_nanos(t3);
    if (again.seconds != reply.transmit.seconds || ntp_to_unix_nanos(again) != t3)
        fuzz_invariant_broken("Unix time to a timestamp and back is unchanged");
    int64_t offset = sntp_offset_nanos(t1, t2, t3, t4);
    int64_t low = t2 < t3 ? t2 : t3, high = t2 < t3 ? t3 : t2;
    // The server's time at T4 lies between its two stamps and the later
    // one plus the round trip (give or take a nanosecond of rounding).
    int64_t server_now = t4 + offset;
    if (server_now < low - 1 || server_now > high + (t4 - t1) + 1)
        fuzz_invariant_broken("the offset puts the server's time near its stamps");
    sntp_unix_seconds(t4, offset, -60 * 1000000000000000LL);
    return 0;
}
