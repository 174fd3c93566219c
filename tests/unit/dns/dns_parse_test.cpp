// The reply parse on hand-made messages: what it finds, and that it gives up
// (-1) rather than read beyond the bytes received.
#include <gtest/gtest.h>

#include "dns_peer.h"
#include "names/dns_internal.h"

namespace {

// Header (ID 1, the given flags and answer count, one question), the
// question www.example IN A, then the given tail.
Bytes message(uint16_t flags, uint16_t answers, const Bytes& tail) {
    Bytes m(12, 0);
    put16(m, 0, 1);
    put16(m, 2, flags);
    put16(m, 4, 1);
    put16(m, 6, answers);
    Bytes q = dns_name("www.example");
    m.insert(m.end(), q.begin(), q.end());
    m.insert(m.end(), {0, 1, 0, 1});
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
}

// An answer whose name is a pointer to the question.
const Bytes A_RECORD = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 203, 0, 113, 5};

struct ParseCase {
    const char* label;
    Bytes bytes;
    int result;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class DnsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(DnsParse, ResultAndBounds) {
    const ParseCase& c = GetParam();
    // An exact-size copy, so that a read beyond it shows under the sanitizers.
    std::vector<uint8_t> copy(c.bytes);
    IpAddr address = 0;
    EXPECT_EQ(dns_parse_reply(copy.data(), static_cast<int>(copy.size()), &address), c.result);
    if (c.result == 0) {
        EXPECT_EQ(address, byte_swap32(ip4(203, 0, 113, 5)));
    }
}

Bytes cut(Bytes m, size_t drop) {
    m.resize(m.size() - drop);
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DnsParse,
    testing::Values(
        ParseCase{"ARecord", message(0x8180, 1, A_RECORD), 0},
        ParseCase{"NoSuchName", message(0x8183, 0, {}), 3},
        ParseCase{"ShorterThanHeader", Bytes{0, 1, 0x81, 0x80, 0, 1, 0, 1}, -1},
        ParseCase{"AnswerCountBeyondMessage", message(0x8180, 200, {}), -1},
        ParseCase{"RecordDataCut", cut(message(0x8180, 1, A_RECORD), 2), -1},
        ParseCase{"RecordHeaderCut", cut(message(0x8180, 1, A_RECORD), 9), -1},
        ParseCase{"PointerCutInHalf", message(0x8180, 1, {0xC0}), -1},
        ParseCase{"LabelPastTheEnd", message(0x8180, 1, {40, 'a', 'b'}), -1},
        ParseCase{"RdLengthBeyondMessage",
                  message(0x8180, 1, {0xC0, 12, 0, 5, 0, 1, 0, 0, 1, 0, 0xFF, 0xFF, 1, 2}), -1},
        // A pointer to itself is never followed, so it cannot loop.
        ParseCase{"SelfPointer", message(0x8180, 1, {0xC0, 29, 0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 203, 0, 113, 5}),
                  0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

}  // namespace
