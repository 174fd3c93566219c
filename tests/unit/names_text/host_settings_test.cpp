// dns_resolve's handling of address text, the settings accessors and the
// peer shown on the console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

TEST(DnsResolve, AddressTextConvertsWithoutSendingAnything) {
    Harness harness("MY_IP = 198.51.100.2\nNAMESERVER = 198.51.100.1\n");
    harness.clear_sent();
    const std::pair<const char*, IpAddr> cases[] = {
        {"198.51.100.9\n", ip4(198, 51, 100, 9)},
        {"198.51.100.9\r\n", ip4(198, 51, 100, 9)},
        {"[192.168.1.7]", ip4(192, 168, 1, 7)},
        {"", 0},
    };
    for (const auto& [text, expected] : cases) {
        std::string copy = text;
        EXPECT_EQ(dns_resolve(copy.data()), expected) << '"' << text << '"';
    }
    EXPECT_EQ(dns_resolve(nullptr), 0u);
    EXPECT_TRUE(harness.sent().empty());
}

TEST(DnsResolve, CutsTheCallersTextAtTheLineEnd) {
    Harness harness;
    char text[] = "198.51.100.9\nrest";
    dns_resolve(text);
    EXPECT_STREQ(text, "198.51.100.9");
}

// A name that starts with a digit but holds a letter goes to the resolver,
// which asks the nameserver (first resolving its link address).
TEST(DnsResolve, NameGoesToTheResolver) {
    Harness harness("MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\nNAMESERVER = 198.51.100.1\nDOMAINTO = 1\n");
    harness.clear_sent();
    char name[] = "3com.example";
    EXPECT_EQ(dns_resolve(name), 0u);
    EXPECT_FALSE(harness.sent().empty());
}

struct GetterCase {
    const char* what;
    const char* setting;   // null: the setting is null
    int size;
    const char* copied;    // buffer afterwards (non-zero size)
};

// The setters keep the caller's pointer, and the caller's buffer goes away
// with the case: each case ends with the settings back at their defaults.
using SettingGetters = ResetAfterEachCase;
using SettingAccessors = ResetAfterEachCase;

TEST_F(SettingGetters, Table) {
    const GetterCase cases[] = {
        {"fits", "pc7", 4, "pc7"},
        {"exactly the text's length: no room for the terminator", "pc7", 3, ""},
        {"roomy buffer", "pc7", 32, "pc7"},
        {"empty setting", "", 8, ""},
        {"null setting", nullptr, 8, ""},
    };
    for (const GetterCase& c : cases) {
        std::string storage = c.setting ? c.setting : "";
        char* setting = c.setting ? storage.data() : nullptr;
        using Setter = char* (*)(char*);
        using Getter = char* (*)(char*, int);
        const std::pair<Setter, Getter> accessors[] = {{set_hostname, get_hostname},
                                                       {set_domains_list, get_domains_list}};
        for (auto [set, get] : accessors) {
            set(setting);
            char buffer[32];
            std::memset(buffer, 'x', sizeof buffer);
            EXPECT_EQ(get(buffer, c.size), buffer) << c.what;
            EXPECT_STREQ(buffer, c.copied) << c.what;
        }
    }
}

TEST_F(SettingGetters, SizeZeroReturnsTheSettingItself) {
    char name[] = "pc7";
    char empty[] = "";
    set_hostname(name);
    EXPECT_EQ(get_hostname(nullptr, 0), name);
    set_hostname(empty);
    EXPECT_EQ(get_hostname(nullptr, 0), nullptr);
    set_domains_list(nullptr);
    EXPECT_EQ(get_domains_list(nullptr, 0), nullptr);
    set_domains_list(name);
    EXPECT_EQ(get_domains_list(nullptr, 0), name);
}

TEST_F(SettingAccessors, MyIp) {
    EXPECT_EQ(set_my_ip(ip4(198, 51, 100, 44)), ip4(198, 51, 100, 44));
    EXPECT_EQ(get_my_ip(), ip4(198, 51, 100, 44));
    EXPECT_EQ(my_ip, ip4(198, 51, 100, 44));
}

TEST(SockPrintPeer, ShowsAddressAndSignedPort) {
    Harness harness("", FakeDriverOptions{}, 0, false);
    static UdpSocket socket{};
    const std::tuple<IpAddr, uint16_t, const char*> cases[] = {
        {ip4(198, 51, 100, 1), 80, "[198.51.100.1:80]"},
        {0, 0, "[0.0.0.0:0]"},
        {ip4(203, 0, 113, 9), 40000, "[203.0.113.9:-25536]"},
    };
    for (const auto& [ip, port, text] : cases) {
        harness.clear_console();
        socket.peer_ip = ip;
        socket.peer_port = port;
        sock_print_peer(&socket);
        EXPECT_EQ(harness.console(), text);
    }
}

}  // namespace
