// The gateway table: its order, the implied masks, and routing a
// resolution off the local subnet through it.
#include <gtest/gtest.h>

#include "link_test_util.h"

namespace {

const Mac ROUTER_MAC = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
const Mac SECOND_ROUTER_MAC = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x03}};

// Row holds the three fields of a gateway_table entry that these tests check, so a whole table can
// be compared with one EXPECT_EQ; the defaulted == compares all three.
struct Row {
    uint32_t router, net, mask;
    bool operator==(const Row&) const = default;
};

// Copies the first gateway_count entries in table order, so a comparison also checks the order
// gateway_add left them in.
std::vector<Row> table() {
    std::vector<Row> rows;
    for (int i = 0; i < gateway_count; ++i)
        rows.push_back({gateway_table[i].router, gateway_table[i].dest_net,
                        gateway_table[i].dest_mask});
    return rows;
}

// Passes a writable copy of the literal, because gateway_add takes a char* for its text form; the
// second argument 0 is the router address used when no text is given.
void add(const char* text) {
    std::string copy = text;
    gateway_add(copy.data(), 0);
}

TEST(GatewayAdd, KeepsMostSpecificMaskFirst) {
    Harness h;
    add("198.51.100.1");
    add("198.51.100.12,192.168.5.0");
    add("198.51.100.13,172.16.0.0");
    add("198.51.100.14,10.0.0.0");
    const std::vector<Row> expected = {
        {ip4(198, 51, 100, 12), ip4(192, 168, 5, 0), ip4(255, 255, 255, 0)},
        {ip4(198, 51, 100, 13), ip4(172, 16, 0, 0), ip4(255, 255, 254, 0)},
        {ip4(198, 51, 100, 14), ip4(10, 0, 0, 0), ip4(255, 0, 0, 0)},
        {ip4(198, 51, 100, 1), 0, 0},
    };
    EXPECT_EQ(table(), expected);
}

// The same four routes given as GATEWAY lines in the configuration give the same table order as
// adding them directly.
TEST(GatewayAdd, FromTheConfigurationFile) {
    Harness h("MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n"
              "GATEWAY = 198.51.100.1\n"
              "GATEWAY = 198.51.100.12,192.168.5.0\n"
              "GATEWAY = 198.51.100.13,172.16.0.0\n"
              "GATEWAY = 198.51.100.14,10.0.0.0\n");
    ASSERT_EQ(gateway_count, 4);
    EXPECT_EQ(gateway_table[0].dest_net, ip4(192, 168, 5, 0));
    EXPECT_EQ(gateway_table[1].dest_net, ip4(172, 16, 0, 0));
    EXPECT_EQ(gateway_table[2].dest_net, ip4(10, 0, 0, 0));
    EXPECT_EQ(gateway_table[3].router, ip4(198, 51, 100, 1));
}

TEST(GatewayAdd, ImpliedAndExplicitMasks) {
    struct Case {
        const char* text;
        uint32_t mask;
    };
    const Case cases[] = {
        {"198.51.100.1,10.1.0.0", ip4(255, 0, 0, 0)},         // 00
        {"198.51.100.1,100.64.0.0", ip4(255, 0, 0, 0)},       // 01
        {"198.51.100.1,172.16.0.0", ip4(255, 255, 254, 0)},   // 10
        {"198.51.100.1,203.0.113.0", ip4(255, 255, 255, 0)},  // 11
        {"198.51.100.1,203.0.113.0,255.255.255.128", ip4(255, 255, 255, 128)},
        {"198.51.100.1,0.0.0.0,0.0.0.0", 0},
    };
    Harness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Emptying the table before each case makes the new entry land at index 0, whatever its
        // mask.
        gateway_count = 0;
        add(c.text);
        ASSERT_EQ(gateway_count, 1);
        EXPECT_EQ(gateway_table[0].router, ip4(198, 51, 100, 1));
        EXPECT_EQ(gateway_table[0].dest_mask, c.mask);
    }
}

// Twelve entries fill the table. The /24 row sorts ahead of the eleven default routes, and those
// keep the order they were added in: .1 at index 1, then .22 through .31 at indexes 2 to 11.
TEST(GatewayAdd, EqualMasksKeepTheirOrderAndTheThirteenthIsDropped) {
    Harness h;
    gateway_add(nullptr, ip4(198, 51, 100, 1));
    add("198.51.100.20,203.0.113.0");
    for (unsigned i = 2; i <= 11; ++i) gateway_add(nullptr, ip4(198, 51, 100, i + 20));
    ASSERT_EQ(gateway_count, 12);
    EXPECT_EQ(gateway_table[0].router, ip4(198, 51, 100, 20));
    EXPECT_EQ(gateway_table[1].router, ip4(198, 51, 100, 1));
    EXPECT_EQ(gateway_table[11].router, ip4(198, 51, 100, 31));
    add("198.51.100.99,203.0.113.0,255.255.255.255");
    EXPECT_EQ(gateway_count, 12);
    for (int i = 0; i < gateway_count; ++i) EXPECT_NE(gateway_table[i].router, ip4(198, 51, 100, 99));
}

// FAR_IP is reached through the default route, so every ARP request targets the router and the
// result is the router's MAC.
TEST(ResolveThroughGateway, UsesTheRoutersAddress) {
    Harness h;
    gateway_add(nullptr, ip4(198, 51, 100, 1));
    ArpResponder responder{{{ip4(198, 51, 100, 1), ROUTER_MAC}}};
    responder.install();
    EthAddr hw{};
    EXPECT_EQ(resolve_link_addr(FAR_IP, &hw), 1);
    EXPECT_TRUE(same_mac(hw, ROUTER_MAC));
    for (const ParsedFrame& f : h.sent()) EXPECT_EQ(f.arp_target_ip, ip4(198, 51, 100, 1));
}

// The first router never answers. Resolution spends at least 91 ticks on it before asking the
// second router. The first frame sent targets .1 and the last targets .3.
TEST(ResolveThroughGateway, SecondDefaultRouteAfterTheFirstIsSilent) {
    Harness h;
    gateway_add(nullptr, ip4(198, 51, 100, 1));  // silent
    gateway_add(nullptr, ip4(198, 51, 100, 3));
    ArpResponder responder{{{ip4(198, 51, 100, 3), SECOND_ROUTER_MAC}}};
    responder.install();
    uint32_t start = host_tick_count();
    EthAddr hw{};
    EXPECT_EQ(resolve_link_addr(FAR_IP, &hw), 1);
    EXPECT_TRUE(same_mac(hw, SECOND_ROUTER_MAC));
    EXPECT_GE(host_tick_count() - start, 91u);
    auto sent = h.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().arp_target_ip, ip4(198, 51, 100, 1));
    EXPECT_EQ(sent.back().arp_target_ip, ip4(198, 51, 100, 3));
}

// Neither row is usable, so resolution fails at once: 0 is returned, no frame is sent and no ticks
// pass.
TEST(ResolveThroughGateway, SkipsRoutersOffSubnetAndRowsForOtherNets) {
    Harness h;
    add("203.0.113.1");                              // router not on our subnet
    add("198.51.100.5,192.168.5.0");                 // serves another net
    // Frames sent while the harness started are discarded, so the empty check below sees only what
    // resolution sent.
    h.clear_sent();
    uint32_t start = host_tick_count();
    EXPECT_EQ(resolve_link_addr(FAR_IP, nullptr), 0);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(host_tick_count(), start);
}

}  // namespace
