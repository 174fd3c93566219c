// The keyword table: each keyword's effect on the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "harness.h"

namespace {

// Reads text as a configuration file on a host without a started stack.
struct ConfigFile {
    Harness harness{"", FakeDriverOptions{}, 0, false};
    // Each call overwrites the same test.cfg in the harness directory and returns config_read's
    // result unchanged, so the cases can check both the status and the settings it leaves.
    int read(const std::string& text) {
        harness.write_file("test.cfg", text);
        return config_read((harness.directory + "/test.cfg").c_str());
    }
};

// Before any file is read the host name is empty, never null: the
// programs print it as it is.
TEST(ConfigSettings, Defaults) {
    // ASSERT rather than EXPECT stops the test on a null pointer, so the string comparison below
    // never reads through it.
    ASSERT_NE(hostname, nullptr);
    EXPECT_STREQ(hostname, "");
}

// One configuration line, read alone, and a predicate over the globals it should have set, checked
// right after that read.
struct KeywordCase {
    std::string line;
    std::function<bool()> holds;
};

TEST(ConfigKeywords, Table) {
    const KeywordCase cases[] = {
        {"MY_IP = 198.51.100.7", [] { return my_ip == ip4(198, 51, 100, 7); }},
        {"my_ip = [198.51.100.8]", [] { return my_ip == ip4(198, 51, 100, 8); }},
        {"MY_IP = bootp", [] { return use_bootp == 1 && my_ip == 0x01020304; }},
        {"MY_IP = Bogus", [] { return use_bootp == 1; }},
        {"MY_IP = not-an-address", [] { return my_ip == 0; }},
        {"NETMASK = 255.255.255.0", [] { return netmask == 0xFFFFFF00; }},
        {"BOOTP = 198.51.100.67", [] { return bootp_server == ip4(198, 51, 100, 67); }},
        {"SOCKDELAY = 45", [] { return sock_delay == 45; }},
        {"SOCKDELAY = 12abc", [] { return sock_delay == 12; }},
        {"SOCKDELAY = abc", [] { return sock_delay == 0; }},
        {"SOCKDELAY = -5", [] { return sock_delay == -5; }},
        {"SOCKDELAY = 70000", [] { return sock_delay == static_cast<int16_t>(70000); }},
        {"MSS = 536", [] { return mss == 536; }},
        // held to 64..1446: never 0, never more than a receive slot takes
        {"MSS = 0", [] { return mss == 64; }},
        {"MSS = 1", [] { return mss == 64; }},
        {"MSS = 63", [] { return mss == 64; }},
        {"MSS = 64", [] { return mss == 64; }},
        {"MSS = -536", [] { return mss == 64; }},
        {"MSS = 1446", [] { return mss == 1446; }},
        {"MSS = 1460", [] { return mss == 1446; }},
        {"MSS = 65535", [] { return mss == 1446; }},
        {"MSS = 65536", [] { return mss == 1446; }},
        {"BOOTPTO = 5", [] { return bootp_timeout == 5; }},
        {"DOMAINTO = 9", [] { return domain_timeout == 9; }},
        {"INACTIVE = 600", [] { return inactive_timeout == 600; }},
        {"MULTIHOMES = 3", [] { return multihomes == 3; }},
        {"NAMESERVER = 198.51.100.53", [] { return nameserver_count == 1 && nameservers[0] == ip4(198, 51, 100, 53); }},
        {"NAMESERVER = 0.0.0.0", [] { return nameserver_count == 0; }},
        {"COOKIE = 198.51.100.17", [] { return cookie_server_count == 1 && cookie_servers[0] == ip4(198, 51, 100, 17); }},
        {"DOMAINSLIST = \"example.com\" # search", [] { return domains_list && std::strcmp(domains_list, "example.com") == 0; }},
        {"HOSTNAME = pc7", [] { return std::strcmp(hostname, "pc7") == 0; }},
        {"HOSTNAME = " + std::string(60, 'h'), [] { return std::string(hostname) == std::string(50, 'h'); }},
    };
    for (const KeywordCase& c : cases) {
        ConfigFile file;
        // This is a non-zero marker. It lets the bootp rows show that my_ip was left alone, and
        // the not-an-address row show that it was cleared.
        my_ip = 0x01020304;
        use_bootp = 0;
        nameserver_count = 0;
        cookie_server_count = 0;
        EXPECT_EQ(file.read(c.line + "\n"), 0) << c.line;
        EXPECT_TRUE(c.holds()) << c.line;
    }
}

TEST(ConfigKeywords, ServerListsKeepTheFirstTenInOrderWithDuplicates) {
    ConfigFile file;
    std::string text = "NAMESERVER = 198.51.100.1\n";
    for (int i = 1; i <= 10; ++i) text += "NAMESERVER = 198.51.100." + std::to_string(i) + "\n";
    file.read(text);
    // ASSERT here keeps the index reads below within the ten filled entries.
    ASSERT_EQ(nameserver_count, 10);
    EXPECT_EQ(nameservers[0], ip4(198, 51, 100, 1));
    EXPECT_EQ(nameservers[1], ip4(198, 51, 100, 1));
    EXPECT_EQ(nameservers[9], ip4(198, 51, 100, 9));
}

// After set_hostname, HOSTNAME copies into the caller's buffer instead of the settings' store. The
// saved pointer is put back afterwards so that no later test follows hostname into this function's
// dead stack array.
TEST(ConfigKeywords, HostnameCopiesIntoABufferTheProgramLent) {
    ConfigFile file;
    char own[64] = "";
    char* saved = hostname;
    set_hostname(own);
    file.read("HOSTNAME = desk\n");
    EXPECT_STREQ(own, "desk");
    hostname = saved;
}

// The host name points into the settings' own store. The reset copies in a
// fresh record and must point the host name back at the store, not at the
// copy's.
TEST(ConfigSettings, ResetPointsTheHostnameBackAtItsStore) {
    {
        ConfigFile file;
        char own[64] = "";
        // This points hostname away from the store before the teardown, so the check after the
        // block shows that the reset really repoints it.
        set_hostname(own);
        file.read("HOSTNAME = desk\n");
    }  // the harness's teardown resets the stack
    EXPECT_EQ(hostname, config_settings.hostname_store);
    ConfigFile file;
    // A fresh read must now write into the store itself, and hostname must show the same text.
    file.read("HOSTNAME = laptop\n");
    EXPECT_STREQ(config_settings.hostname_store, "laptop");
    EXPECT_STREQ(hostname, "laptop");
}

TEST(ConfigKeywords, PrintShowsTheValue) {
    ConfigFile file;
    // The quoted value keeps its blank and the unquoted one loses it. Each PRINT adds "\n\r" after
    // its text.
    file.read("PRINT = \"Hello, world\"\nPRINT = Hello, world\n");
    EXPECT_EQ(file.harness.console(), "Hello, world\n\rHello,world\n\r");
}

TEST(ConfigKeywords, GatewayReachesTheRoutingTable) {
    ConfigFile file;
    // The count is cleared so that this GATEWAY line is entry 0 of the table.
    gateway_count = 0;
    file.read("GATEWAY = 198.51.100.254\n");
    ASSERT_EQ(gateway_count, 1);
    EXPECT_EQ(gateway_table[0].router, ip4(198, 51, 100, 254));
}

struct EthipCase {
    const char* value;
    IpAddr expected;
};

// ETHIP carries a hardware address and then an IP address. my_ip changes only when the address
// matches my_hw_addr. The hex digits may be any case, and the colons and the comma before the IP
// are optional. A match followed by no address text, or by a name, sets my_ip to 0. A mismatch, a
// short address or a misplaced comma leaves the preset value.
TEST(ConfigKeywords, EthipSetsTheAddressOnlyOnItsHost) {
    const IpAddr before = 0x01020304;
    const EthipCase cases[] = {
        {"02:00:0A:0B:0C:0D,198.51.100.7", ip4(198, 51, 100, 7)},
        {"02:00:0a:0b:0c:0d,198.51.100.8", ip4(198, 51, 100, 8)},
        {"02000A0B0C0D,198.51.100.9", ip4(198, 51, 100, 9)},
        {"02000A0B0C0D198.51.100.10", ip4(198, 51, 100, 10)},
        {"02:00:0A:0B:0C:0D", 0},                             // nothing after it
        {"02:00:0A:0B:0C:0D,pc7.example", 0},                 // not address text
        {"00:00:C0:12:34:56,198.51.100.11", before},          // another host
        {"02:00:0A:0B:0C,198.51.100.12", before},             // five bytes only
        {"02:00:0A,0B:0C:0D,198.51.100.13", before},          // comma too early
    };
    // my_hw_addr and my_ip are reset for each case, so each row is judged against the same host
    // and the same "before" value.
    for (const EthipCase& c : cases) {
        ConfigFile file;
        my_hw_addr = EthAddr{{0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}};
        my_ip = before;
        file.read(std::string("ETHIP = ") + c.value + "\n");
        EXPECT_EQ(my_ip, c.expected) << c.value;
    }
}

// A successful parse fills six bytes and returns the text after the separating comma. "01:02:03"
// has only three bytes and gives null, as does empty text.
TEST(EtherTextToAddr, ReadsSixBytesAndReturnsTheRest) {
    EthAddr address{};
    const char* text = "00:00:c0:12:34:5F,10.0.0.1";
    const char* rest = ether_text_to_addr(text, &address);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "10.0.0.1");
    const uint8_t expected[6] = {0x00, 0x00, 0xC0, 0x12, 0x34, 0x5F};
    EXPECT_EQ(std::memcmp(address.bytes, expected, 6), 0);
    EXPECT_EQ(ether_text_to_addr("01:02:03", &address), nullptr);
    EXPECT_EQ(ether_text_to_addr("", &address), nullptr);
}

// Trace with a limit of 3. The 0 is ignored, 7 goes in twice because duplicates are kept, and 8
// fills the list. The 9 is dropped because count has reached the limit, so the list ends as 7, 7,
// 8.
TEST(ServerListAdd, AppendsNonZeroWhileThereIsRoom) {
    IpAddr list[3] = {};
    int16_t count = 0;
    server_list_add(&count, 3, list, 0);
    server_list_add(&count, 3, list, 7);
    server_list_add(&count, 3, list, 7);
    server_list_add(&count, 3, list, 8);
    server_list_add(&count, 3, list, 9);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list[0], 7u);
    EXPECT_EQ(list[1], 7u);
    EXPECT_EQ(list[2], 8u);
}

}  // namespace
