// ARP: answering requests, learning from packets, the cache's take-over
// order, and the resolution loop.
#include <gtest/gtest.h>

#include "link_test_util.h"

namespace {

// The hardware address held by the pre-filled cache entries in the take-over test.
const Mac OTHER_MAC = {{0x02, 0x66, 0x77, 0x88, 0x99, 0xAA}};

// Keeps only frames of type 0x0806, so checks count ARP packets and nothing else that was sent.
std::vector<ParsedFrame> arp_sent(const Harness& h) {
    std::vector<ParsedFrame> frames;
    for (const ParsedFrame& f : h.sent())
        if (f.type == 0x0806) frames.push_back(f);
    return frames;
}

// multihomes is how many further addresses the stack holds after its first; answered says whether
// a request for the target gets a reply.
struct OwnAddressCase {
    int multihomes;
    unsigned target_last;  // 198.51.100.x
    bool answered;
};

void PrintTo(const OwnAddressCase& c, std::ostream* os) {
    *os << "multihomes " << c.multihomes << " target ." << c.target_last;
}

class ArpAnswer : public testing::TestWithParam<OwnAddressCase> {};

TEST_P(ArpAnswer, RequestsForEachOwnAddress) {
    const OwnAddressCase& c = GetParam();
    Harness h;
    multihomes = static_cast<int16_t>(c.multihomes);
    h.clear_sent();
    uint32_t target = ip4(198, 51, 100, c.target_last);
    h.inject(arp_frame(1, PEER_MAC, PEER_IP, target));
    net_poll(nullptr);
    auto replies = arp_sent(h);
    ASSERT_EQ(replies.size(), c.answered ? 1u : 0u);
    if (!c.answered) return;
    const ParsedFrame& r = replies[0];
    // A 14-byte header and a 28-byte ARP packet make 42 bytes, which is padded to Ethernet's
    // 60-byte minimum.
    EXPECT_EQ(fake_driver_sent()[0].size(), 60u);
    EXPECT_TRUE(same_mac(r.destination, PEER_MAC));
    EXPECT_TRUE(same_mac(r.source, STACK_MAC));
    EXPECT_EQ(r.arp_operation, 2);
    EXPECT_TRUE(same_mac(r.arp_sender_hw, STACK_MAC));
    EXPECT_EQ(r.arp_sender_ip, target);  // a further address answers as itself
    EXPECT_TRUE(same_mac(r.arp_target_hw, PEER_MAC));
    EXPECT_EQ(r.arp_target_ip, PEER_IP);
    // Hardware type 1, protocol 0x0800, address lengths 6 and 4.
    EXPECT_EQ(get16(&r.payload[0]), 1);
    EXPECT_EQ(get16(&r.payload[2]), 0x0800);
    EXPECT_EQ(r.payload[4], 6);
    EXPECT_EQ(r.payload[5], 4);
    // The asker is not added to the cache.
    EXPECT_EQ(arp_find(PEER_IP, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Multihomes, ArpAnswer,
                         testing::Values(OwnAddressCase{0, 2, true}, OwnAddressCase{0, 3, false},
                                         OwnAddressCase{1, 3, true}, OwnAddressCase{2, 4, true},
                                         OwnAddressCase{2, 5, false}, OwnAddressCase{0, 1, false},
                                         // a negative count means no further address
                                         OwnAddressCase{-1, 2, true}, OwnAddressCase{-1, 3, false},
                                         OwnAddressCase{-1, 255, false}),
                         [](const testing::TestParamInfo<OwnAddressCase>& info) {
                             // Test names may hold only letters, digits and underscores, so -1
                             // with target 255 becomes "multihomes_minus1_target255".
                             int m = info.param.multihomes;
                             return "multihomes" + (m < 0 ? "_minus" + std::to_string(-m) : std::to_string(m)) +
                                    "_target" + std::to_string(info.param.target_last);
                         });

TEST(ArpInput, LearnsOnlyForExistingEntries) {
    Harness h;
    // A reply from a sender with no cache entry leaves the cache without one.
    h.inject(arp_frame(2, PEER_MAC, PEER_IP, STACK_IP, STACK_MAC));
    net_poll(nullptr);
    EXPECT_EQ(arp_find(PEER_IP, 0), nullptr);

    ArpEntry* entry = arp_find(PEER_IP, 1);
    entry->ip = PEER_IP;
    entry->resolved = 0;
    // 300 * 1165 / 64 = 5460 in integer arithmetic, i.e. 300 seconds at 1165/64 ticks a second.
    // Reading the clock before the input bounds the new expiry from below.
    uint32_t before = deadline_secs(0);
    // Any operation code confirms the sender.
    h.inject(arp_frame(7, PEER_MAC, PEER_IP, ip4(198, 51, 100, 77)));
    // Operation 7 for a target (.77) that is not ours still fills the existing entry, yet sends
    // nothing back.
    net_poll(nullptr);
    EXPECT_EQ(entry->resolved, 1);
    EXPECT_TRUE(same_mac(entry->hw, PEER_MAC));
    EXPECT_GE(entry->expires, before + 300u * 1165u / 64u);
    EXPECT_TRUE(h.sent().empty());
}

// ARP packets that must change nothing and read nothing beyond their end.
TEST(ArpInput, IgnoresForeignAndTruncatedPackets) {
    // Each packet is handed to arp_input in a block of exactly its own length. An unknown hardware
    // type, IPv6 as protocol, or any length under the full 28 bytes leaves the entry unresolved
    // and sends no reply, even though the request targets STACK_IP.
    struct Case {
        const char* name;
        Bytes packet;
    };
    Bytes request = arp_packet(1, PEER_MAC, PEER_IP, Mac{}, STACK_IP);
    Bytes other_hardware = request;
    put16(other_hardware, 0, 6);
    Bytes other_protocol = request;
    put16(other_protocol, 2, 0x86DD);
    const Case cases[] = {
        {"hardware type 6", other_hardware},
        {"protocol type IPv6", other_protocol},
        {"27 bytes", Bytes(request.begin(), request.begin() + 27)},
        {"8 bytes", Bytes(request.begin(), request.begin() + 8)},
        {"1 byte", Bytes(1, 0)},
        {"empty", Bytes()},
    };
    Harness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With create set, this returns the same entry on each pass, so every case checks the same
        // one.
        ArpEntry* entry = arp_find(PEER_IP, 1);
        entry->ip = PEER_IP;
        h.clear_sent();
        auto packet = exact_copy(c.packet);
        arp_input(packet.get(), static_cast<uint16_t>(c.packet.size()));
        EXPECT_TRUE(h.sent().empty());
        EXPECT_EQ(entry->resolved, 0);
    }
}

TEST(ArpInput, AnAddressProbeFillsNoEmptyEntry) {
    Harness h;
    // Sender address 0 is a probe: it is answered but fills no cache entry.
    h.inject(arp_frame(1, PEER_MAC, 0, STACK_IP));
    net_poll(nullptr);
    for (const ArpEntry& entry : arp_entries) EXPECT_EQ(entry.resolved, 0);
    EXPECT_EQ(arp_sent(h).size(), 1u);  // still answered
}

// On an empty cache, a lookup without create finds nothing, and one with create returns entry 0
// without writing its address. Once every entry holds a live address, each create lookup takes
// over the next slot in turn, starting at 1 and wrapping.
TEST(ArpFind, TakesOverEmptyThenStaleThenRotatingVictims) {
    Harness h;
    EXPECT_EQ(arp_find(PEER_IP, 0), nullptr);
    EXPECT_EQ(arp_find(PEER_IP, 1), &arp_entries[0]);  // empty, not written
    EXPECT_EQ(arp_entries[0].ip, 0u);

    for (int i = 0; i < ARP_ENTRY_COUNT; ++i) {
        arp_entries[i].ip = ip4(198, 51, 100, 100 + i);
        arp_entries[i].expires = deadline_secs(300);
    }
    EXPECT_EQ(arp_find(ip4(198, 51, 100, 103), 0), &arp_entries[3]);
    std::vector<int> victims;
    // These lookups never write the address, so each of the 42 calls is a fresh take-over.
    for (int i = 0; i < 42; ++i)
        victims.push_back(static_cast<int>(arp_find(ip4(198, 51, 100, 1), 1) - arp_entries));
    std::vector<int> expected;
    for (int i = 0; i < 42; ++i) expected.push_back((i + 1) % ARP_ENTRY_COUNT);
    EXPECT_EQ(victims, expected);

    // An entry whose time ran out (100 ticks past expiry) is taken first.
    arp_entries[17].expires = deadline_secs(0) - 101;
    EXPECT_EQ(arp_find(ip4(198, 51, 100, 1), 1), &arp_entries[17]);
    // Exactly 100 ticks past expiry is not yet stale, so staleness needs strictly more than 100.
    arp_entries[17].expires = deadline_secs(0) - 100;
    EXPECT_NE(arp_find(ip4(198, 51, 100, 1), 1), &arp_entries[17]);
}

// Own addresses resolve to STACK_MAC with no request and no clock movement; .5 with two further
// addresses is not ours and, with no answer, fails.
TEST(ResolveLinkAddr, OwnAddressesNeedNoQuery) {
    struct Case {
        int multihomes;
        unsigned last;
        int result;
    };
    Harness h;
    for (Case c : {Case{0, 2, 1}, Case{2, 4, 1}, Case{2, 5, 0}}) {
        SCOPED_TRACE(c.last);
        multihomes = static_cast<int16_t>(c.multihomes);
        h.clear_sent();
        EthAddr hw{};
        uint32_t start = host_tick_count();
        EXPECT_EQ(resolve_link_addr(ip4(198, 51, 100, c.last), &hw), c.result);
        if (c.result) {
            EXPECT_TRUE(same_mac(hw, STACK_MAC));
            EXPECT_TRUE(h.sent().empty());
            EXPECT_EQ(host_tick_count(), start);
        }
    }
}

TEST(ResolveLinkAddr, SilentLocalAddressGivesUpAfterFiveSeconds) {
    Harness h;
    h.clear_sent();
    uint32_t start = host_tick_count();
    EthAddr hw{};
    const uint32_t silent = ip4(198, 51, 100, 7);
    EXPECT_EQ(resolve_link_addr(silent, &hw), 0);
    uint32_t elapsed = host_tick_count() - start;
    // About five seconds at 1165/64 ticks a second (5 * 18.2 = 91), with a few ticks of slack.
    EXPECT_GE(elapsed, 91u);
    EXPECT_LE(elapsed, 97u);

    auto requests = arp_sent(h);
    EXPECT_GE(requests.size(), 18u);
    EXPECT_LE(requests.size(), 23u);
    for (const ParsedFrame& r : requests) {
        EXPECT_TRUE(same_mac(r.destination, BROADCAST_MAC));
        EXPECT_EQ(r.arp_operation, 1);
        EXPECT_TRUE(same_mac(r.arp_sender_hw, STACK_MAC));
        EXPECT_EQ(r.arp_sender_ip, STACK_IP);
        EXPECT_TRUE(same_mac(r.arp_target_hw, Mac{}));
        EXPECT_EQ(r.arp_target_ip, silent);
    }
    EXPECT_EQ(fake_driver_sent()[0].size(), 60u);
    // The entry keeps the address, unresolved, so a late reply fills it in.
    ArpEntry* entry = arp_find(silent, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->resolved, 0);
    h.inject(arp_frame(2, PEER_MAC, silent, STACK_IP, STACK_MAC));
    net_poll(nullptr);
    EXPECT_EQ(entry->resolved, 1);
    // The loop leaves break_interrupts_wait as it found it.
    EXPECT_EQ(break_interrupts_wait, 0);
}

// The responder answers with PEER_MAC; the second call takes a null output and still succeeds from
// the cache without a new request.
TEST(ResolveLinkAddr, AnsweredQueryFillsTheCache) {
    Harness h;
    ArpResponder responder{{{PEER_IP, PEER_MAC}}};
    responder.install();
    EthAddr hw{};
    EXPECT_EQ(resolve_link_addr(PEER_IP, &hw), 1);
    EXPECT_TRUE(same_mac(hw, PEER_MAC));
    EXPECT_EQ(responder.requests, 1);
    // The second resolution comes from the cache.
    EXPECT_EQ(resolve_link_addr(PEER_IP, nullptr), 1);
    EXPECT_EQ(responder.requests, 1);
}

// Every entry is live and resolved to OTHER_MAC, so resolving PEER_IP takes over entry 1, the
// first victim in the rotation. The entry is marked unresolved, so OTHER_MAC is never handed out
// for PEER_IP.
TEST(ResolveLinkAddr, TakenOverEntryIsNotResolvedUntilTheNewAddressAnswers) {
    Harness h;
    for (int i = 0; i < ARP_ENTRY_COUNT; ++i) {
        arp_entries[i].ip = ip4(198, 51, 100, 100 + i);
        arp_entries[i].resolved = 1;
        std::memcpy(arp_entries[i].hw.bytes, OTHER_MAC.b, 6);
        arp_entries[i].expires = deadline_secs(300);
    }
    EthAddr hw{};
    EXPECT_EQ(resolve_link_addr(PEER_IP, &hw), 0);  // nobody answers
    EXPECT_EQ(arp_entries[1].ip, PEER_IP);
    EXPECT_EQ(arp_entries[1].resolved, 0);
}

TEST(ResolveLinkAddr, CtrlBreakEndsTheQueryLoop) {
    Harness h;
    int requests = 0;
    // Raises Ctrl-Break on the third request, well before the five-second give-up.
    fake_driver_set_peer([&](const FakeFrame& frame) {
        if (parse_frame(frame).arp_operation == 1 && ++requests == 3) host_raise_break();
    });
    h.clear_console();
    EthAddr hw{};
    uint32_t start = host_tick_count();
    EXPECT_EQ(resolve_link_addr(ip4(198, 51, 100, 7), &hw), 0);
    EXPECT_EQ(requests, 3);
    EXPECT_LT(host_tick_count() - start, 20u);
    EXPECT_EQ(h.console(), "\n\rInterrupting\n\r");
    // The break is consumed and the wait flag restored; the message above is printed once.
    EXPECT_EQ(break_seen, 0);
    EXPECT_EQ(break_interrupts_wait, 0);

    // An earlier value of break_interrupts_wait comes back afterwards.
    requests = 0;
    break_interrupts_wait = 1;
    EXPECT_EQ(resolve_link_addr(ip4(198, 51, 100, 8), &hw), 0);
    EXPECT_EQ(break_interrupts_wait, 1);
}

// On link class 6 there are no hardware addresses: any IP resolves at once, hw is left untouched
// (its first byte stays 9) and nothing is sent.
TEST(ResolveLinkAddr, SlipNeedsNoAddresses) {
    FakeDriverOptions slip;
    slip.link_class = 6;
    Harness h("MY_IP = 198.51.100.2\n", slip);
    h.clear_sent();
    EthAddr hw = {{9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(resolve_link_addr(FAR_IP, &hw), 1);
    EXPECT_EQ(resolve_link_addr(PEER_IP, &hw), 1);
    EXPECT_EQ(hw.bytes[0], 9);
    EXPECT_TRUE(h.sent().empty());
}

TEST(ResolveLinkAddr, ZeroOnTheLocalSubnetFails) {
    Harness h("MY_IP = 0.0.0.2\nNETMASK = 255.0.0.0\n");
    h.clear_sent();
    EXPECT_EQ(resolve_link_addr(0, nullptr), 0);
    EXPECT_TRUE(h.sent().empty());
}

}  // namespace
