// The receive routine the driver calls twice per frame, and the slots it
// hands out.
#include <gtest/gtest.h>

#include "link_test_util.h"

namespace {

// First call: asks for a slot for a frame of length bytes.
void* ask_for_slot(uint16_t length) {
    PktRegisters first;
    first.ax = 0;
    first.cx = length;
    first.es_di = reinterpret_cast<void*>(1);  // must be overwritten
    receive_upcall(first);
    return first.es_di;
}

// Second call: the frame has been copied to where the first call said.
void frame_copied(void* where, uint16_t si = 1) {
    PktRegisters second;
    second.ax = 1;
    second.ds_si = where;
    second.si = si;
    receive_upcall(second);
}

int flags_set() {
    int bits = 0;
    for (int i = 0; i < RX_SLOT_COUNT; ++i)
        if (rx_pool[i].flag != 0) bits |= 1 << i;
    return bits;
}

TEST(ReceiveUpcall, RefusesFramesLongerThanASlot) {
    struct Case {
        uint16_t length;
        bool accepted;
    };
    Harness h;
    for (Case c : {Case{60, true}, Case{1500, true}, Case{1501, false}, Case{1514, false}}) {
        SCOPED_TRACE(c.length);
        void* where = ask_for_slot(c.length);
        if (c.accepted) {
            EXPECT_EQ(where, rx_pool[0].frame);
            EXPECT_EQ(rx_frame_length[0], c.length);
        } else {
            EXPECT_EQ(where, nullptr);
        }
        EXPECT_EQ(flags_set(), 0);  // the first call never marks a slot
    }
}

TEST(ReceiveUpcall, FillsLowestFreeSlotFirst) {
    Harness h;
    for (int i = 0; i < 3; ++i) {
        void* where = ask_for_slot(static_cast<uint16_t>(100 + i));
        ASSERT_EQ(where, rx_pool[i].frame);
        frame_copied(where);
    }
    EXPECT_EQ(flags_set(), 0b00111);
    EXPECT_EQ(rx_pool[1].flag, 1);

    frame_release(rx_pool[1].frame + 14);
    EXPECT_EQ(flags_set(), 0b00101);
    void* where = ask_for_slot(222);
    EXPECT_EQ(where, rx_pool[1].frame);
    EXPECT_EQ(rx_frame_length[1], 222);
    EXPECT_EQ(rx_frame_length[2], 102);
}

TEST(ReceiveUpcall, AllSlotsFullRefusesAndChangesNothing) {
    Harness h;
    for (int i = 0; i < RX_SLOT_COUNT; ++i) frame_copied(ask_for_slot(60));
    EXPECT_EQ(flags_set(), 0b11111);
    uint16_t lengths_before[RX_SLOT_COUNT];
    std::memcpy(lengths_before, rx_frame_length, sizeof lengths_before);
    EXPECT_EQ(ask_for_slot(60), nullptr);
    EXPECT_EQ(0, std::memcmp(lengths_before, rx_frame_length, sizeof lengths_before));
    EXPECT_EQ(flags_set(), 0b11111);
}

TEST(ReceiveUpcall, SecondCallWithoutBufferChangesNothing) {
    Harness h;
    void* where = ask_for_slot(60);
    frame_copied(where, 0);
    frame_copied(nullptr, 0);
    EXPECT_EQ(flags_set(), 0);
    frame_copied(where);
    EXPECT_EQ(flags_set(), 0b00001);
}

TEST(ReceiveUpcall, DriverDropsWhatDoesNotFit) {
    Harness h;
    for (int i = 0; i < 7; ++i) h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, Bytes(46, 0)));
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, Bytes(1487, 0)));  // 1501 bytes
    EXPECT_EQ(pktdrv_deliver(5), 5);
    EXPECT_EQ(flags_set(), 0b11111);
    frame_release(nullptr);
    EXPECT_EQ(pktdrv_deliver(8), 2);  // the 1501-byte frame was dropped
    EXPECT_EQ(fake_driver_pending(), 0u);
}

}  // namespace
