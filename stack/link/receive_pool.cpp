// The five receive slots and the receive routine the driver calls for each
// frame: once to be given a slot, once to say the frame is in it.
#include "link/link_internal.h"

ReceivePool receive_pool;

namespace {

// What the receive routine knows of the pool. It is filled before the
// driver is first called, so the routine never depends on anything else.
struct RxPoolDescription {
    RxSlot* slots = nullptr;
    uint16_t count = 0;
    uint16_t frame_size = 0;
    uint16_t* lengths = nullptr;
    uint16_t* arrivals = nullptr;
    uint16_t frames_filled = 0;  // the stamp of the next frame to complete
};

RxPoolDescription pool_description;

// The slot whose frame area starts at data, or -1.
int slot_of_frame(const void* data) {
    for (int i = 0; i < pool_description.count; ++i)
        if (data == pool_description.slots[i].frame) return i;
    return -1;
}

}  // namespace

void receive_pool_describe() {
    pool_description =
        RxPoolDescription{rx_pool, RX_SLOT_COUNT, RX_FRAME_SIZE, rx_frame_length, rx_arrival, 0};
}

void receive_upcall(PktRegisters& regs) {
    // The driver calls this at interrupt time; on this host the driver's
    // delivery runs on the main line between polls, so there is no interrupt
    // state to save here.
    if (regs.al() == 0) {
        regs.es_di = nullptr;
        if (regs.cx > pool_description.frame_size) return;
        for (int i = 0; i < pool_description.count; ++i) {
            RxSlot& slot = pool_description.slots[i];
            if (slot.flag != SLOT_FREE) continue;
            pool_description.lengths[i] = regs.cx;
            regs.es_di = slot.frame;
            return;
        }
        return;
    }
    if (regs.si == 0 || regs.ds_si == nullptr) return;
    // Only a frame area this routine handed out is ever marked full.
    int slot = slot_of_frame(regs.ds_si);
    if (slot < 0) return;
    // The stamp is written before the flag, so a full slot always carries
    // the stamp of its own frame.
    pool_description.arrivals[slot] = pool_description.frames_filled++;
    pool_description.slots[slot].flag = SLOT_FULL;
    if (frame_capture_hook != nullptr)
        frame_capture_hook(pool_description.slots[slot].frame, pool_description.lengths[slot]);
}

// Back to the values the program is loaded with (for tests).
void receive_pool_reset() {
    receive_pool = ReceivePool{};
    pool_description = RxPoolDescription{};
}
