// Checksum, byte ranges and console output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct SumCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t sum;
};

// Words are read with the first byte in the low half. So {0x01,0x02,0x03} sums 0x0201 + 0x0003 =
// 0x0204. Carries fold back in: 0xFFFF + 0x0001 = 0x10000 becomes 0x0001. For 65535 bytes of 0xFF,
// the 32767 words hold at 0xFFFF, and adding the last byte 0x00FF gives 0x100FE, which folds to
// 0x00FF. A sum of exactly 0xFFFF is kept, not turned into 0.
TEST(OnesComplementSum, Table) {
    const SumCase cases[] = {
        {"empty range", {}, 0x0000},
        {"IP header with checksum field zero",
         {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x11, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01,
          0x0A, 0x00, 0x00, 0x02},
         0x3157},
        {"same header with its checksum in place",
         {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x11, 0xA8, 0xCE, 0x0A, 0x00, 0x00, 0x01,
          0x0A, 0x00, 0x00, 0x02},
         0xFFFF},
        {"odd last byte is the low half", {0x7F}, 0x007F},
        {"odd length after a word", {0x01, 0x02, 0x03}, 0x0204},
        {"0xFFFF plus 1 wraps to 1", {0xFF, 0xFF, 0x01, 0x00}, 0x0001},
        {"carry from the odd byte comes around", {0xFF, 0xFF, 0x01}, 0x0001},
        {"many carries", std::vector<uint8_t>(1500, 0xFF), 0xFFFF},
        {"longest range of 0xFF, the odd byte last", std::vector<uint8_t>(65535, 0xFF), 0x00FF},
        {"words summing to 0xFFFF stay 0xFFFF", {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}, 0xFFFF},
        {"carry out of the last word of a long range", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 0x0002},
        {"all zero stays zero", std::vector<uint8_t>(40, 0x00), 0x0000},
    };
    for (const SumCase& c : cases) {
        EXPECT_EQ(ones_complement_sum(c.bytes.data(), static_cast<uint16_t>(c.bytes.size())), c.sum)
            << c.what;
    }
}

TEST(OnesComplementSum, ComplementStoredInMemoryOrderGivesNetworkChecksum) {
    uint8_t header[20] = {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x11,
                          0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02};
    // ~0x3157 is 0xCEA8. Copied in memory order it stores A8 then CE, the low byte first, which
    // gives the network-order checksum. Summing the header with the checksum in place then gives
    // 0.
    uint16_t checksum = static_cast<uint16_t>(~ones_complement_sum(header, sizeof header));
    std::memcpy(header + 10, &checksum, 2);
    EXPECT_EQ(header[10], 0xA8);
    EXPECT_EQ(header[11], 0xCE);
    EXPECT_EQ(internet_checksum(header, sizeof header), 0);
}

TEST(OnesComplementSum, AgreesWithReferenceOnUnalignedOddRanges) {
    // Every alignment of the start and every remainder of the length after
    // whole 4- and 16-byte steps, short and long, up to the longest range.
    std::vector<uint8_t> data(65535 + 8);
    // The i / 499 term shifts the repeating i * 37 pattern along the buffer, so long ranges do not
    // simply repeat the same bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11 + i / 499);
    for (uint16_t offset : {0, 1, 2, 3, 4, 5, 6, 7}) {
        for (uint16_t length : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,   13,   14,   15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 31, 32,  33,   59,   60,   297,
                                1499, 1500, 1514, 40000, 65535}) {
            uint16_t sum = ones_complement_sum(data.data() + offset, length);
            // internet_checksum works in network order and complements; the
            // swapped complement of ours must match it.
            uint16_t ours = static_cast<uint16_t>(~byte_swap16(sum));
            EXPECT_EQ(ours, internet_checksum(data.data() + offset, length))
                << "offset " << offset << " length " << length;
        }
    }
}

struct CompareCase {
    const char* what;
    const char* first;
    const char* second;
    uint16_t count;
    bool equal;
};

TEST(BlockCompare, Table) {
    // The terminating zero is part of the 9 bytes compared, which is why differs_in_zero must
    // compare unequal at count 9.
    const char signature[] = "PKT DRVR";  // with its terminating zero: 9 bytes
    const char differs_in_zero[9] = {'P', 'K', 'T', ' ', 'D', 'R', 'V', 'R', 'X'};
    const char differs_first[9] = {'Q', 'K', 'T', ' ', 'D', 'R', 'V', 'R', 0};
    const CompareCase cases[] = {
        {"signature against itself", signature, "PKT DRVR", 9, true},
        {"only the terminating zero differs", signature, differs_in_zero, 9, false},
        {"first byte differs", signature, differs_first, 9, false},
        {"count 0 compares equal", signature, differs_first, 0, true},
        {"difference beyond count is not seen", signature, differs_in_zero, 8, true},
    };
    for (const CompareCase& c : cases) {
        // Only a zero result counts as equal; no other return value is relied on.
        EXPECT_EQ(block_compare(c.first, c.second, c.count) == 0, c.equal) << c.what;
    }
}

TEST(BlockCopy, SourceFirstOddCountAndNothingBeyond) {
    const uint8_t source[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t destination[9];
    // The 0xEE fill marks the two bytes past the copy, so any write beyond count 7 would show.
    std::memset(destination, 0xEE, sizeof destination);
    block_copy(source, destination, 7);
    EXPECT_EQ(std::memcmp(source, destination, 7), 0);
    EXPECT_EQ(destination[7], 0xEE);
    EXPECT_EQ(destination[8], 0xEE);
}

TEST(BlockCopy, MovesDataDownWithinOneBuffer) {
    uint8_t buffer[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The source lies above the destination in the same buffer. Copying front to back moves bytes
    // 3..9 down to 0..6 and leaves the last three bytes as they were.
    block_copy(buffer + 3, buffer, 7);
    const uint8_t expected[10] = {3, 4, 5, 6, 7, 8, 9, 7, 8, 9};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
}

TEST(Console, HexByteAndTextGoToTheConsole) {
    Harness harness("", FakeDriverOptions{}, 0, false);
    const std::pair<uint8_t, const char*> cases[] = {{0x5A, "5A"}, {0x0F, "0F"}, {0x00, "00"}, {0xFF, "FF"},
                                                     {0xA0, "A0"}};
    for (const auto& [value, text] : cases) {
        // The console is cleared before each value, so each comparison sees only that byte's two
        // upper-case hex digits, with no prefix and no line end.
        harness.clear_console();
        console_hex_byte(value);
        EXPECT_EQ(harness.console(), text);
    }
    harness.clear_console();
    console_text("ERROR # 0x");
    console_char('!');
    console_text("\n\r");
    EXPECT_EQ(harness.console(), "ERROR # 0x!\n\r");
}

}  // namespace
