// Ethernet II and SLIP framing: the one transmit buffer, and taking
// received frames out of the receive slots in the order they arrived.
#include <cstring>

#include "link/link_internal.h"

FramingState framing_state;

namespace {

constexpr uint16_t ETHERNET_HEADER = 14;
constexpr uint16_t ETHERNET_MINIMUM = 60;

bool is_slip() { return link_class == 6; }

// The slot whose frame holds payload, or -1.
int slot_of_payload(const uint8_t* payload) {
    const uint8_t* frame = payload - link_header_length;
    for (int i = 0; i < RX_SLOT_COUNT; ++i)
        if (frame == rx_pool[i].frame) return i;
    return -1;
}

// The full slot whose frame arrived first, or -1. A burst thus reaches TCP
// in the order it was sent. The stamps count on and wrap, and the few full
// slots are always close together, so their difference says which came
// first.
int oldest_full_slot() {
    int chosen = -1;
    uint16_t chosen_stamp = 0;
    for (int i = 0; i < RX_SLOT_COUNT; ++i) {
        if (rx_pool[i].flag != SLOT_FULL) continue;
        uint16_t stamp = rx_arrival[i];
        if (chosen < 0 || static_cast<int16_t>(stamp - chosen_stamp) < 0) {
            chosen = i;
            chosen_stamp = stamp;
        }
    }
    return chosen;
}

int free_slot_count() {
    int count = 0;
    for (const RxSlot& slot : rx_pool)
        if (slot.flag == SLOT_FREE) ++count;
    return count;
}

}  // namespace

void link_start() {
    const EthAddr* station = driver_open_or_halt();
    my_hw_addr = *station;
    std::memset(broadcast_hw_addr.bytes, 0xFF, sizeof broadcast_hw_addr.bytes);
}

int link_stop() {
    return driver_close();
}

uint8_t* frame_prepare(const EthAddr* destination, uint16_t type) {
    if (is_slip()) {
        std::memset(tx_frame, 0, sizeof tx_frame);
        return tx_frame;
    }
    // The destination may lie anywhere, even in the old contents of tx_frame.
    EthAddr to{};
    if (destination != nullptr) to = *destination;
    std::memset(tx_frame, 0, sizeof tx_frame);
    std::memcpy(tx_frame, to.bytes, 6);
    std::memcpy(tx_frame + 6, my_hw_addr.bytes, 6);
    std::memcpy(tx_frame + 12, &type, 2);
    return tx_frame + ETHERNET_HEADER;
}

int frame_send(uint16_t payload_length) {
    uint32_t length = payload_length;
    if (!is_slip()) {
        length += ETHERNET_HEADER;
        if (length < ETHERNET_MINIMUM) length = ETHERNET_MINIMUM;
    }
    // Nothing beyond the transmit buffer is ever handed to the driver.
    if (length > sizeof tx_frame) return 1;
    return driver_send(tx_frame, static_cast<uint16_t>(length));
}

int frame_receive_pending() {
    // The driver is asked only once the slots hold no frame: those they
    // still hold arrived first, and each needless ask is a read that finds
    // nothing.
    if (oldest_full_slot() >= 0) return 0;
    return pktdrv_deliver(free_slot_count());
}

uint8_t* frame_next(uint16_t* type_out, uint16_t* length_out) {
    int chosen = oldest_full_slot();
    if (chosen < 0) return nullptr;

    RxSlot& slot = rx_pool[chosen];
    slot.flag = SLOT_TAKEN;
    uint16_t received = rx_frame_length[chosen];
    if (received > RX_FRAME_SIZE) received = RX_FRAME_SIZE;
    if (length_out != nullptr)
        *length_out = received > link_header_length ? received - link_header_length : 0;

    if (is_slip()) {
        if (type_out != nullptr) *type_out = FRAME_TYPE_IP;
        return slot.frame;
    }
    if (type_out != nullptr) std::memcpy(type_out, slot.frame + 12, 2);
    return slot.frame + ETHERNET_HEADER;
}

void frame_release(uint8_t* payload) {
    if (payload == nullptr) {
        std::memset(rx_pool, 0, sizeof rx_pool);
        std::memset(rx_frame_length, 0, sizeof rx_frame_length);
        std::memset(rx_arrival, 0, sizeof rx_arrival);
        return;
    }
    int slot = slot_of_payload(payload);
    if (slot >= 0) rx_pool[slot].flag = SLOT_FREE;
}

const EthAddr* frame_source_addr(const uint8_t* payload) {
    // SLIP frames carry no addresses; the result is only ever handed back to
    // frame_prepare, which ignores it there.
    if (is_slip()) return &broadcast_hw_addr;
    return reinterpret_cast<const EthAddr*>(payload - 8);
}

// Back to the values the program is loaded with (for tests).
void framing_reset() {
    framing_state = FramingState{};
}
