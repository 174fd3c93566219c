// Building frames in the transmit buffer and taking received frames out of
// the slots in key order.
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

struct SelectionCase {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<int> order;  // tags, in the order frame_next returns them
};

TEST(FrameNext, SmallestKeyFirstAndLaterSlotOnTies) {
    const SelectionCase cases[] = {
        // Keys are the identification bytes read low byte first: 0x0201 has
        // key 0x0102, so it comes before 0x0102 (key 0x0201).
        {"swapped ident", {ip_frame(0x0102, 1), ip_frame(0x0201, 2)}, {2, 1}},
        {"ident 1 before arp", {arp_tagged(3), ip_frame(0x0001, 4)}, {4, 3}},  // 256 vs 1030
        {"arp before ident 5", {ip_frame(0x0005, 13), arp_tagged(14)}, {14, 13}},  // 1280 vs 1030
        {"small key first", {ip_frame(0x0100, 5), ip_frame(0x0300, 6), ip_frame(0x0200, 7)}, {5, 7, 6}},
        {"two arp", {arp_tagged(8), arp_tagged(9)}, {9, 8}},
        {"equal ident", {ip_frame(7, 10), ip_frame(7, 11), ip_frame(7, 12)}, {12, 11, 10}},
    };
    Harness h;
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes& frame : c.frames) h.inject(frame);
        ASSERT_EQ(pktdrv_deliver(RX_SLOT_COUNT), static_cast<int>(c.frames.size()));
        std::vector<int> order;
        uint16_t type = 0;
        while (uint8_t* payload = frame_next(&type, nullptr)) {
            order.push_back(tag_of(payload, type));
            frame_release(payload);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(FrameNext, ReportsTypeAndReceivedLength) {
    Harness h;
    h.inject(ip_frame(1, 1));                               // 14 + 30 bytes
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, Bytes(1486, 0)));  // a full slot
    uint16_t type = 0, length = 0;
    uint8_t* first = frame_next(&type, &length);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(type, FRAME_TYPE_IP);
    EXPECT_EQ(first, rx_pool[1].frame + 14);  // key 0 beats key 0x0100
    EXPECT_EQ(length, 1486);
    uint8_t* second = frame_next(&type, &length);
    EXPECT_EQ(second, rx_pool[0].frame + 14);
    EXPECT_EQ(length, 30);
    EXPECT_TRUE(same_mac(*frame_source_addr(second), PEER_MAC));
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
    uint16_t type = 0, length = 0;
    uint8_t* payload = frame_next(&type, &length);
    ASSERT_EQ(payload, rx_pool[1].frame);  // equal keys: the later slot
    EXPECT_EQ(type, FRAME_TYPE_IP);
    EXPECT_EQ(length, 25);
    frame_release(payload);
    EXPECT_EQ(rx_pool[1].flag, 0);
    EXPECT_EQ(rx_pool[0].flag, 1);
}

}  // namespace
