// An in-process packet driver for tests: it keeps everything in memory and
// answers the five driver calls the way a resident driver would.
#include "fake_driver.h"

#include <cstring>
#include <deque>
#include <map>

#include "pktdrv.h"

namespace {

// The handler bytes a driver shows at its vector: a short jump, then the
// signature three bytes in.
constexpr uint8_t SIGNATURE_HANDLER[] = {0xEB, 0x0A, 0x90, 'P', 'K', 'T', ' ',
                                         'D',  'R',  'V',  'R', 0,   0xCF};

// On a failure the code goes into DH; a refusal set by a test may use any other code.
constexpr uint8_t ERROR_NO_CLASS = 2;
constexpr uint8_t ERROR_BAD_HANDLE = 1;
constexpr uint8_t ERROR_TYPE_IN_USE = 10;
constexpr uint8_t ERROR_BAD_COMMAND = 11;

struct Claim {
    // The bytes are compared exactly as they lie in memory, both in claims and in frames, so
    // nothing is byte-swapped.
    uint16_t type;  // the two template bytes in memory order
    PktReceiver receiver;
};

struct Refusal {
    // The count goes down with each refused call. At 0 the function is answered normally again,
    // though the entry stays in the map.
    int remaining = 0;
    uint8_t error_code = 0;
};

// All the fake's state sits in one value, so install and reset each replace it in a single
// assignment. next_handle only grows, so a handle is never reused before the next install.
struct FakeDriverState {
    FakeDriverOptions options;
    std::vector<FakeDriverCall> calls;
    std::map<uint16_t, Claim> claims;  // by handle
    uint16_t next_handle = 1;
    std::map<uint8_t, Refusal> refusals;
    std::deque<FakeFrame> pending;
    std::vector<FakeFrame> sent;
    std::function<void(const FakeFrame&)> peer;
};

FakeDriverState state;

void fail(PktRegisters& regs, uint8_t error_code) {
    // Carry marks the failure; the code goes into DH (the high byte of DX) and DL is kept.
    regs.carry = true;
    regs.dx = static_cast<uint16_t>((error_code << 8) | (regs.dx & 0xFF));
}

void answer_driver_info(PktRegisters& regs) {
    if (!state.options.answers_driver_info) {
        fail(regs, ERROR_BAD_COMMAND);
        return;
    }
    // The link class goes in CH; CL is kept.
    regs.cx = static_cast<uint16_t>((state.options.link_class << 8) | (regs.cx & 0xFF));
    regs.bx = 1;   // version
    regs.dx = 1;   // interface type
    regs.carry = false;
}

void answer_access_type(PktRegisters& regs) {
    if (regs.al() != state.options.link_class) {
        fail(regs, ERROR_NO_CLASS);
        return;
    }
    // An older driver accepts only interface type 1 when probed.
    if (!state.options.answers_driver_info && regs.bx != 1 && regs.bx != 0xFFFF) {
        fail(regs, ERROR_NO_CLASS);
        return;
    }
    uint16_t type = 0;
    // A missing template, or one shorter than 2 bytes, claims type 0.
    if (regs.ds_si != nullptr && regs.cx >= 2) std::memcpy(&type, regs.ds_si, 2);
    // Only one receiver may hold a type, so a second claim of that type is refused.
    for (const auto& [handle, claim] : state.claims) {
        if (claim.type == type) {
            fail(regs, ERROR_TYPE_IN_USE);
            return;
        }
    }
    uint16_t handle = state.next_handle++;
    state.claims[handle] = Claim{type, regs.receiver};
    regs.ax = handle;
    regs.carry = false;
}

void answer_release_type(PktRegisters& regs) {
    // An unknown handle, or one already released, fails.
    if (state.claims.erase(regs.bx) == 0) {
        fail(regs, ERROR_BAD_HANDLE);
        return;
    }
    regs.carry = false;
}

void answer_send_packet(PktRegisters& regs) {
    const auto* bytes = static_cast<const uint8_t*>(regs.ds_si);
    // A null buffer is recorded as an empty frame. The frame is stored in sent before the peer
    // runs, so the peer's injected answers come after it.
    FakeFrame frame(bytes, bytes + (bytes != nullptr ? regs.cx : 0));
    state.sent.push_back(frame);
    regs.carry = false;
    if (state.peer) state.peer(frame);
}

void answer_get_address(PktRegisters& regs) {
    // The buffer must hold 6 bytes, and CX returns the length actually written.
    if (regs.es_di == nullptr || regs.cx < 6) {
        fail(regs, ERROR_BAD_COMMAND);
        return;
    }
    std::memcpy(regs.es_di, state.options.station, 6);
    regs.cx = 6;
    regs.carry = false;
}

void fake_service(PktRegisters& regs) {
    // Both copies start as the input registers; out is overwritten after the call is answered.
    FakeDriverCall call{regs, regs};
    uint8_t function = regs.ah();
    auto refusal = state.refusals.find(function);
    // A refusal comes before the function's own logic, so a refused access_type claims no handle;
    // any AH can be refused, even an unknown one.
    if (refusal != state.refusals.end() && refusal->second.remaining > 0) {
        refusal->second.remaining--;
        fail(regs, refusal->second.error_code);
    } else {
        switch (function) {
        case PKT_DRIVER_INFO: answer_driver_info(regs); break;
        case PKT_ACCESS_TYPE: answer_access_type(regs); break;
        case PKT_RELEASE_TYPE: answer_release_type(regs); break;
        case PKT_SEND_PACKET: answer_send_packet(regs); break;
        case PKT_GET_ADDRESS: answer_get_address(regs); break;
        default: fail(regs, ERROR_BAD_COMMAND); break;
        }
    }
    call.out = regs;
    state.calls.push_back(call);
}

// The frame's type as a claim would name it: Ethernet bytes 12-13, or IP on
// a raw-IP link.
uint16_t frame_type(const FakeFrame& frame) {
    // On a link other than class 1 every frame counts as IP, whatever its bytes. An Ethernet frame
    // shorter than 14 bytes has type 0.
    if (state.options.link_class != 1) return 0x0008;
    uint16_t type = 0;
    if (frame.size() >= 14) std::memcpy(&type, frame.data() + 12, 2);
    return type;
}

PktReceiver receiver_for(uint16_t type) {
    for (const auto& [handle, claim] : state.claims)
        if (claim.type == type) return claim.receiver;
    return nullptr;
}

// Delivery uses two calls. The first (AX=0, length in CX) asks the receiver for a buffer in ES:DI;
// the second (AX=1, DS:SI at that buffer) hands the frame over. A frame with no receiver or no
// buffer is dropped without being counted, so more than max_frames pending frames may be used up.
int fake_deliver(int max_frames) {
    int delivered = 0;
    while (delivered < max_frames && !state.pending.empty()) {
        FakeFrame frame = std::move(state.pending.front());
        state.pending.pop_front();
        PktReceiver receiver = receiver_for(frame_type(frame));
        if (receiver == nullptr) continue;
        PktRegisters first;
        first.ax = 0;
        first.cx = static_cast<uint16_t>(frame.size());
        receiver(first);
        if (first.es_di == nullptr) continue;
        std::memcpy(first.es_di, frame.data(), frame.size());
        PktRegisters second;
        second.ax = 1;
        second.cx = first.cx;
        second.ds_si = first.es_di;
        second.si = 1;
        receiver(second);
        delivered++;
    }
    return delivered;
}

int fake_wait_fd() {
    // No descriptor for the idle wait to watch; frames come only through fake_deliver.
    return -1;
}

}  // namespace

void fake_driver_install(const FakeDriverOptions& options) {
    // Earlier vectors and hooks are cleared first, and every call, claim, refusal and peer
    // recorded before is forgotten.
    pktdrv_reset();
    state = FakeDriverState{};
    state.options = options;
    pktdrv_set_vector(options.vector, PktVector{SIGNATURE_HANDLER, fake_service});
    pktdrv_set_driver_hooks(fake_deliver, fake_wait_fd);
}

const std::vector<FakeDriverCall>& fake_driver_calls() {
    return state.calls;
}

std::vector<FakeDriverCall> fake_driver_calls_of(uint8_t function) {
    std::vector<FakeDriverCall> calls;
    // Selected by AH as the stack passed it.
    for (const auto& call : state.calls)
        if (call.in.ah() == function) calls.push_back(call);
    return calls;
}

void fake_driver_refuse(uint8_t function, int times, uint8_t error_code) {
    // Replaces any earlier refusal of the same function; a times of 0 or less refuses nothing.
    state.refusals[function] = Refusal{times, error_code};
}

void fake_driver_inject(const FakeFrame& frame) {
    state.pending.push_back(frame);
}

size_t fake_driver_pending() {
    return state.pending.size();
}

std::vector<FakeFrame>& fake_driver_sent() {
    // Returned by reference, so tests may edit or take the frames.
    return state.sent;
}

void fake_driver_clear_sent() {
    state.sent.clear();
}

void fake_driver_set_peer(std::function<void(const FakeFrame& frame)> peer) {
    state.peer = std::move(peer);
}

int fake_driver_claimed_types() {
    return static_cast<int>(state.claims.size());
}

void fake_driver_reset() {
    // Unlike install, this sets no vector, so there is no driver until the next install.
    pktdrv_reset();
    state = FakeDriverState{};
}
