// ZEPNET_PKTDRV parsing: the accepted forms and the one-line reasons for
// the rejected ones, and what the loader prints when it installs nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver_choice.h"
#include "harness.h"
#include "host.h"
#include "pktdrv.h"

namespace {

struct GoodCase {
    const char* text;
    DriverKind kind;
    const char* name;
    bool has_station;
    uint8_t station[6];
    unsigned vector;
    bool create = false;
    bool offload = true;
};

// Every row without int= expects vector 0x60, so that is the vector the parser fills by default.
// In the eth1 row "int=96" is decimal and equals 0x60, so decimal and hexadecimal values both
// parse. The mixed-case "0a:0B" address shows that hex digits are read in either case. The
// 15-character name here pairs with the 16-character name rejected in BAD_CASES.
const GoodCase GOOD_CASES[] = {
    {"tap:tap0", DriverKind::tap, "tap0", false, {}, 0x60},
    {"tun:tun7", DriverKind::tun, "tun7", false, {}, 0x60},
    {"packet:veth-a", DriverKind::packet, "veth-a", false, {}, 0x60},
    {"tap:zt0,mac=02:00:0a:0B:0c:0D", DriverKind::tap, "zt0", true, {2, 0, 0x0A, 0x0B, 0x0C, 0x0D}, 0x60},
    {"tap:zt0,int=0x7E", DriverKind::tap, "zt0", false, {}, 0x7E},
    {"packet:eth1,int=96,mac=02:11:22:33:44:55", DriverKind::packet, "eth1", true,
     {2, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x60},
    {"tun:t,int=0x80", DriverKind::tun, "t", false, {}, 0x80},
    {"tap:abcdefghijklmno", DriverKind::tap, "abcdefghijklmno", false, {}, 0x60},  // 15 characters
    {"tap:zt9,create", DriverKind::tap, "zt9", false, {}, 0x60, true},
    {"tun:t,int=0x61,create", DriverKind::tun, "t", false, {}, 0x61, true},
    {"tap:zt9,nooffload", DriverKind::tap, "zt9", false, {}, 0x60, false, false},
    {"tap:zt9,create,offload", DriverKind::tap, "zt9", false, {}, 0x60, true, true},
};

TEST(DriverChoiceParse, AcceptsEveryForm) {
    for (const GoodCase& c : GOOD_CASES) {
        // All rows run in one test, so the trace tags each failure with the text that caused it.
        SCOPED_TRACE(c.text);
        DriverChoice choice;
        char reason[160];
        // ASSERT ends the loop at the first rejected row and prints the reason the parser wrote.
        ASSERT_TRUE(driver_choice_parse(c.text, &choice, reason, sizeof reason)) << reason;
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_STREQ(choice.name, c.name);
        EXPECT_EQ(choice.has_station, c.has_station);
        // The station is compared only where mac= was given. Tap addresses derived from the name
        // are checked in their own test below.
        if (c.has_station) {
            EXPECT_EQ(0, memcmp(choice.station, c.station, 6));
        }
        EXPECT_EQ(choice.vector, c.vector);
        EXPECT_EQ(choice.create, c.create);
        // Offload is pinned only for tap rows, because offload and nooffload are rejected for
        // other kinds.
        if (c.kind == DriverKind::tap) {
            EXPECT_EQ(choice.offload, c.offload);
        }
    }
}

// A rejected text and a fragment that its reason must contain. Matching a substring lets one row
// cover the exact wording and another only its gist.
struct BadCase {
    const char* text;
    const char* reason_part;
};

// Several rows show which check fires first. "tap,mac=..." fails at the prefix before its address
// is looked at. "int=0x10060" is reported as not a number rather than out of range.
// "packet:eth0,mac=..."-style class rules come after the field is known. Field names are
// case-sensitive ("CREATE"), and the flags take no value ("create=yes", "offload=no").
const BadCase BAD_CASES[] = {
    {"", "empty"},
    {"tap0", "does not start with tap:, tun: or packet:"},
    {"eth:eth0", "does not start with tap:, tun: or packet:"},
    {"TAP:tap0", "does not start with tap:, tun: or packet:"},
    {"tap,mac=02:00:00:00:00:01:x", "does not start with"},
    {"tap:", "\"\" is not an interface name"},
    {"tap:abcdefghijklmnop", "is not an interface name"},  // 16 characters
    {"tap:a/b", "\"a/b\" is not an interface name"},
    {"tap:a:b", "\"a:b\" is not an interface name"},
    {"tap:a b", "is not an interface name"},
    {"tap:..", "is not an interface name"},
    {"tap:tap0,", "empty field"},
    {"tap:tap0,,int=0x60", "empty field"},
    {"tap:tap0,speed=10", "unknown field \"speed=10\""},
    {"tap:tap0,mac=02:00:00:00:00", "\"mac=02:00:00:00:00\" is not an address"},
    {"tap:tap0,mac=02-00-00-00-00-01", "is not an address"},
    {"tap:tap0,mac=02:00:00:00:00:0g", "is not an address"},
    {"tap:tap0,mac=02:00:00:00:00:012", "is not an address"},
    {"tap:tap0,mac=01:00:5e:00:00:01", "multicast"},
    {"tap:tap0,mac=02:00:00:00:00:01,mac=02:00:00:00:00:02", "mac= is given twice"},
    {"tun:tun0,mac=02:00:00:00:00:01", "tun device has no hardware address"},
    {"tap:tap0,int=", "is not a number"},
    {"tap:tap0,int=0x", "is not a number"},
    {"tap:tap0,int=-96", "is not a number"},
    {"tap:tap0,int=0x6z", "is not a number"},
    {"tap:tap0,int=0x5F", "\"int=0x5F\" lies outside 0x60 to 0x80"},
    {"tap:tap0,int=0x81", "lies outside 0x60 to 0x80"},
    {"tap:tap0,int=0x10060", "is not a number"},
    {"tap:tap0,int=0x60,int=0x61", "int= is given twice"},
    {"tap:tap0,create,create", "create is given twice"},
    {"tap:tap0,CREATE", "unknown field \"CREATE\""},
    {"tap:tap0,create=yes", "unknown field \"create=yes\""},
    {"packet:eth0,create", "a packet interface cannot be created"},
    {"tap:tap0,offload,nooffload", "offload or nooffload is given twice"},
    {"tun:tun0,nooffload", "\"nooffload\" is for tap devices only"},
    {"packet:eth0,offload", "\"offload\" is for tap devices only"},
    {"tap:tap0,offload=no", "unknown field \"offload=no\""},
};

TEST(DriverChoiceParse, RejectsMalformedTextWithAReason) {
    for (const BadCase& c : BAD_CASES) {
        SCOPED_TRACE(c.text);
        DriverChoice choice;
        // The buffer is pre-filled, so a parser that fails without writing a reason leaves
        // "unchanged". That text matches no row's fragment, so the row fails.
        char reason[160] = "unchanged";
        EXPECT_FALSE(driver_choice_parse(c.text, &choice, reason, sizeof reason));
        EXPECT_NE(std::string(reason).find(c.reason_part), std::string::npos) << reason;
        // A reason must be a single line, since the loader quotes it inside its one console line
        // tested below.
        EXPECT_EQ(std::string(reason).find('\n'), std::string::npos);
    }
}

// Without mac=, a tap device's address is built from its name. The same name always gives the same
// address, and tap0 and tap1 give different ones.
TEST(DriverChoiceParse, TapStationDerivesFromTheNameUnlessGiven) {
    DriverChoice choice;
    char reason[160];
    ASSERT_TRUE(driver_choice_parse("tap:tap0", &choice, reason, sizeof reason));
    // 02:5A and the FNV-1a hash of "tap0" (0xB54A63D6), high byte first.
    const uint8_t expected[6] = {0x02, 0x5A, 0xB5, 0x4A, 0x63, 0xD6};
    EXPECT_EQ(0, memcmp(choice.station, expected, 6));

    DriverChoice other;
    ASSERT_TRUE(driver_choice_parse("tap:tap1", &other, reason, sizeof reason));
    EXPECT_NE(0, memcmp(choice.station, other.station, 6));
    EXPECT_EQ(other.station[0], 0x02);  // locally administered unicast
}

// Binary mode hands the bytes over unaltered, so the "\n\r" endings reach the comparisons as
// written.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The loader, when it installs nothing, prints exactly one line saying why.
struct LoaderCase {
    const char* value;   // null: unset
    const char* line_part;
};

// Three cases: an unset variable, a text with no kind prefix (whose line also quotes the value and
// begins the usage hint), and a vector outside the accepted range.
const LoaderCase LOADER_CASES[] = {
    {nullptr, "zepnet: ZEPNET_PKTDRV is not set"},
    {"tap", "zepnet: ZEPNET_PKTDRV=\"tap\" is not understood: it does not start with tap:, tun: or "
            "packet: (expected tap:NAME"},
    {"tap:tap0,int=0x99", "\"int=0x99\" lies outside 0x60 to 0x80"},
};

// The case points the console at a file of its own and loads drivers; both
// are undone after it.
using ResidentDriverLoad = ResetAfterEachCase;

TEST_F(ResidentDriverLoad, SaysInOneLineWhyNothingWasInstalled) {
    for (const LoaderCase& c : LOADER_CASES) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // mkstemp swaps the XXXXXX for a unique suffix and creates the file. The descriptor is
        // closed at once because the console receives only the path, through ZEPNET_CONSOLE.
        char path[] = "/tmp/zepnet-console-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        setenv("ZEPNET_CONSOLE", path, 1);
        if (c.value)
            setenv("ZEPNET_PKTDRV", c.value, 1);
        else
            unsetenv("ZEPNET_PKTDRV");
        // Resetting before the reads means this case's ZEPNET_PKTDRV, not the previous case's,
        // decides what gets loaded.
        pktdrv_reset();
        // The first vector read loads the driver, as the stack's search does.
        for (unsigned vector = 0; vector < 256; ++vector)
            EXPECT_EQ(pktdrv_read_vector(vector).service, nullptr);
        // -1 means the loader left no descriptor for the stack to wait on.
        EXPECT_EQ(pktdrv_wait_fd(), -1);
        std::string console = read_file(path);
        unlink(path);
        EXPECT_NE(console.find(c.line_part), std::string::npos) << console;
        // Lines end in "\n\r". The line has to end the file, and its '\n' must be the only one.
        // Together these prove exactly one line was written.
        ASSERT_GE(console.size(), 2u);
        EXPECT_EQ(console.substr(console.size() - 2), "\n\r");
        EXPECT_EQ(console.find('\n'), console.size() - 2) << "more than one line: " << console;
    }
}

}  // namespace
