// Building frames in the transmit buffer and taking received frames out of
// the slots in the order they arrived.
#include <gtest/gtest.h>

#include "link_test_util.h"

namespace {

TEST(FrameSend, PadsEthernetFramesTo60Bytes) {
    struct Case {
        uint16_t payload;
        size_t frame;
    };
    Harness h;
    for (Case c : {Case{28, 60}, Case{46, 60}, Case{47, 61}, Case{1500, 1514}}) {
        SCOPED_TRACE(c.payload);
        h.clear_sent();
        uint8_t* payload = frame_prepare(&broadcast_hw_addr, FRAME_TYPE_ARP);
        ASSERT_EQ(payload, tx_frame + 14);
        std::memset(payload, 0xAA, c.payload);
        EXPECT_EQ(frame_send(c.payload), 0);
        ASSERT_EQ(fake_driver_sent().size(), 1u);
        const FakeFrame& frame = fake_driver_sent()[0];
        ASSERT_EQ(frame.size(), c.frame);
        EXPECT_TRUE(same_mac(parse_frame(frame).destination, BROADCAST_MAC));
        EXPECT_TRUE(same_mac(parse_frame(frame).source, STACK_MAC));
        EXPECT_EQ(frame[12], 0x08);
        EXPECT_EQ(frame[13], 0x06);
        for (size_t i = 14; i < frame.size(); ++i)
            ASSERT_EQ(frame[i], i < 14u + c.payload ? 0xAA : 0x00) << i;
    }
}

TEST(FrameSend, PreparingAgainDiscardsTheFirstFrame) {
    Harness h;
    h.clear_sent();
    std::memset(frame_prepare(&broadcast_hw_addr, FRAME_TYPE_ARP), 0x55, 40);
    const EthAddr peer = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    frame_prepare(&peer, FRAME_TYPE_IP);
    frame_send(20);
    ASSERT_EQ(fake_driver_sent().size(), 1u);
    ParsedFrame f = parse_frame(fake_driver_sent()[0]);
    EXPECT_TRUE(same_mac(f.destination, PEER_MAC));
    EXPECT_EQ(f.type, 0x0800);
    for (uint8_t byte : f.payload) EXPECT_EQ(byte, 0);
}

TEST(FrameSend, SlipSendsThePayloadAlone) {
    FakeDriverOptions slip;
    slip.link_class = 6;
    Harness h("MY_IP = 198.51.100.2\n", slip);
    h.clear_sent();
    uint8_t* payload = frame_prepare(&broadcast_hw_addr, FRAME_TYPE_ARP);
    EXPECT_EQ(payload, tx_frame);
    std::memset(payload, 0x45, 28);
    EXPECT_EQ(frame_send(28), 0);
    ASSERT_EQ(fake_driver_sent().size(), 1u);
    EXPECT_EQ(fake_driver_sent()[0], Bytes(28, 0x45));
}

// An IP frame whose identification field is ident, tagged by its TTL.
Bytes ip_frame(uint16_t ident, uint8_t tag) {
    IpOptions options;
    options.ident = ident;
    options.ttl = tag;
    return eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                     ip_datagram(PEER_IP, STACK_IP, 99, Bytes(10, 0), options));
}

Bytes arp_tagged(uint8_t tag) {
    return arp_frame(2, PEER_MAC, ip4(198, 51, 100, tag), STACK_IP);
}

// The tag of a received payload: the TTL of an IP datagram, the last byte
// of an ARP sender address.
int tag_of(const uint8_t* payload, uint16_t type) {
    return type == FRAME_TYPE_IP ? payload[8] : payload[17];
}

// Takes every frame now waiting and returns their tags in the order given.
std::vector<int> take_all() {
    std::vector<int> order;
    uint16_t type = 0;
    while (uint8_t* payload = frame_next(&type, nullptr)) {
        order.push_back(tag_of(payload, type));
        frame_release(payload);
    }
    return order;
}

struct ArrivalCase {
    const char* name;
    std::vector<Bytes> frames;  // in the order they arrive
};

TEST(FrameNext, TakesFramesInTheOrderTheyArrived) {
    // Nothing in a frame decides its turn: not the identification field (a
    // burst whose identification crosses a multiple of 256 stays in order),
    // not the frame type, not equal fields.
    const ArrivalCase cases[] = {
        {"ident crosses 256", {ip_frame(0x00FE, 1), ip_frame(0x00FF, 2), ip_frame(0x0100, 3),
                               ip_frame(0x0101, 4), ip_frame(0x0102, 5)}},
        {"ident falls", {ip_frame(0x0300, 1), ip_frame(0x0200, 2), ip_frame(0x0100, 3)}},
        {"arp among ip", {ip_frame(0x0005, 1), arp_tagged(2), ip_frame(0x0001, 3)}},
        {"equal ident", {ip_frame(7, 1), ip_frame(7, 2), ip_frame(7, 3)}},
        {"two arp", {arp_tagged(1), arp_tagged(2)}},
    };
    Harness h;
    for (const ArrivalCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes& frame : c.frames) h.inject(frame);
        ASSERT_EQ(pktdrv_deliver(RX_SLOT_COUNT), static_cast<int>(c.frames.size()));
        std::vector<int> expected;
        for (size_t i = 1; i <= c.frames.size(); ++i) expected.push_back(static_cast<int>(i));
        EXPECT_EQ(take_all(), expected);
    }
}

TEST(FrameNext, AFrameInAFreedLowSlotWaitsForTheOlderOnes) {
    Harness h;
    for (uint8_t tag = 1; tag <= 3; ++tag) h.inject(ip_frame(0x0900, tag));
    ASSERT_EQ(pktdrv_deliver(3), 3);
    uint16_t type = 0;
    uint8_t* first = frame_next(&type, nullptr);
    ASSERT_EQ(first, rx_pool[0].frame + 14);
    frame_release(first);
    // The next frame lands in slot 0, in front of the two older ones.
    h.inject(ip_frame(0x0001, 4));
    ASSERT_EQ(pktdrv_deliver(1), 1);
    ASSERT_EQ(rx_pool[0].frame[14 + 8], 4);
    EXPECT_EQ(take_all(), (std::vector<int>{2, 3, 4}));
}

TEST(FrameNext, ArrivalOrderHoldsWhereTheCountWraps) {
    Harness h;
    // Frames pass one at a time until the receive routine's count is about
    // to wrap; then a burst straddles the wrap.
    for (int i = 0; i < 65534; ++i) {
        h.inject(ip_frame(1, 9));
        pktdrv_deliver(1);
        uint16_t type = 0;
        uint8_t* payload = frame_next(&type, nullptr);
        ASSERT_NE(payload, nullptr);
        frame_release(payload);
    }
    for (uint8_t tag = 1; tag <= 5; ++tag) h.inject(ip_frame(static_cast<uint16_t>(6 - tag), tag));
    ASSERT_EQ(pktdrv_deliver(RX_SLOT_COUNT), 5);
    EXPECT_EQ(take_all(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(FrameNext, TakesOnlyWhatTheSlotsHoldAndTheDriverIsAskedOnlyWhenTheyAreEmpty) {
    Harness h;
    h.inject(ip_frame(1, 1));
    uint16_t type = 0;
    // Taking a frame never reaches down into the driver.
    EXPECT_EQ(frame_next(&type, nullptr), nullptr);
    EXPECT_EQ(fake_driver_pending(), 1u);
    EXPECT_EQ(frame_receive_pending(), 1);
    // While a frame waits in the slots, the driver keeps the later ones.
    h.inject(ip_frame(2, 2));
    EXPECT_EQ(frame_receive_pending(), 0);
    EXPECT_EQ(fake_driver_pending(), 1u);
    EXPECT_EQ(take_all(), (std::vector<int>{1}));
    EXPECT_EQ(frame_receive_pending(), 1);
    EXPECT_EQ(take_all(), (std::vector<int>{2}));
}

TEST(FrameNext, ReportsTypeAndReceivedLength) {
    Harness h;
    h.inject(ip_frame(1, 1));                               // 14 + 30 bytes
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, Bytes(1486, 0)));  // a full slot
    ASSERT_EQ(frame_receive_pending(), 2);
    uint16_t type = 0, length = 0;
    uint8_t* first = frame_next(&type, &length);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(type, FRAME_TYPE_IP);
    EXPECT_EQ(first, rx_pool[0].frame + 14);
    EXPECT_EQ(length, 30);
    uint8_t* second = frame_next(&type, &length);
    EXPECT_EQ(second, rx_pool[1].frame + 14);
    EXPECT_EQ(length, 1486);
    EXPECT_TRUE(same_mac(*frame_source_addr(first), PEER_MAC));
}

TEST(FrameNext, LengthFloorsAtZeroBelowALinkHeader) {
    Harness h;
    PktRegisters first;
    first.cx = 10;
    receive_upcall(first);
    ASSERT_EQ(first.es_di, rx_pool[0].frame);
    PktRegisters second;
    second.ax = 1;
    second.ds_si = first.es_di;
    second.si = 1;
    receive_upcall(second);
    uint16_t type = 0, length = 99;
    ASSERT_NE(frame_next(&type, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(FrameNext, OnlyFlagOneIsReturnedAndATakenFrameIsNotReturnedAgain) {
    Harness h;
    h.inject(ip_frame(1, 1));
    h.inject(ip_frame(2, 2));
    ASSERT_EQ(pktdrv_deliver(2), 2);
    rx_pool[0].flag = 3;
    uint16_t type = 0;
    uint8_t* payload = frame_next(&type, nullptr);
    ASSERT_EQ(payload, rx_pool[1].frame + 14);
    // Until it is released the frame is not handed out a second time, so a
    // poll entered again from a handler cannot see it twice.
    EXPECT_EQ(frame_next(&type, nullptr), nullptr);
    frame_release(payload);
    EXPECT_EQ(rx_pool[1].flag, 0);
    EXPECT_EQ(rx_pool[1].frame[14 + 8], 2);  // the bytes stay until overwritten
    EXPECT_EQ(frame_next(&type, nullptr), nullptr);
}

TEST(FrameRelease, NullEmptiesThePool) {
    Harness h;
    for (int i = 0; i < 3; ++i) h.inject(ip_frame(1, 1));
    pktdrv_deliver(3);
    frame_release(nullptr);
    for (const RxSlot& slot : rx_pool) {
        EXPECT_EQ(slot.flag, 0);
        for (uint8_t byte : slot.frame) ASSERT_EQ(byte, 0);
    }
}

TEST(FrameNext, SlipFramesAreIpAndFreeTheirOwnSlot) {
    FakeDriverOptions slip;
    slip.link_class = 6;
    Harness h("MY_IP = 198.51.100.2\n", slip);
    h.inject(ip_datagram(PEER_IP, STACK_IP, 99, Bytes(3, 0)));
    h.inject(ip_datagram(PEER_IP, STACK_IP, 99, Bytes(5, 0)));
    ASSERT_EQ(frame_receive_pending(), 2);
    uint16_t type = 0, length = 0;
    uint8_t* payload = frame_next(&type, &length);
    ASSERT_EQ(payload, rx_pool[0].frame);  // the first to arrive
    EXPECT_EQ(type, FRAME_TYPE_IP);
    EXPECT_EQ(length, 23);
    frame_release(payload);
    EXPECT_EQ(rx_pool[0].flag, 0);
    EXPECT_EQ(rx_pool[1].flag, 1);
}

}  // namespace
