// The register service of the resident packet driver, shared by every kind
// of device: the table of claimed frame types, the five calls the stack
// makes (driver information, access type, release type, send packet, get
// address), and the delivery of received frames through the receive routine
// that claimed their type.
//
// Like a packet driver in its usual receive mode, it hands an Ethernet
// frame on only when it is addressed to the station address or to the
// broadcast address. A frame from a bare-IP (class 6) device has no link
// header; its type is taken from the IP version (4: 08 00, 6: 86 DD).
#include <string.h>
#include <unistd.h>

#include "host.h"
#include "pktdrv.h"
#include "resident_device.h"

namespace {

constexpr int CLAIM_CAPACITY = 8;
constexpr size_t TEMPLATE_CAPACITY = 8;
constexpr size_t ETHER_HEADER = 14;
constexpr size_t ETHER_TYPE_OFFSET = 12;
// Reads per delivery at most, so that a flood of frames nobody wants cannot
// hold the poll loop.
constexpr int READS_PER_DELIVERY = 64;

// The handler's code bytes: a short jump over the signature, as resident
// drivers begin, then "PKT DRVR" and its zero byte at offset 3.
constexpr uint8_t HANDLER_BYTES[] = {0xEB, 0x0A, 0x90, 'P', 'K', 'T', ' ', 'D', 'R', 'V', 'R', 0};

struct Claim {
    bool in_use = false;
    uint8_t type[TEMPLATE_CAPACITY] = {};
    size_t type_length = 0;
    PktReceiver receiver = nullptr;
};

struct ServiceState {
    ResidentDevice device;
    bool installed = false;
    bool failed = false;          // the device broke: read no more, watch nothing
    Claim claims[CLAIM_CAPACITY];
};

ServiceState service;
uint8_t receive_buffer[65536];

void refuse(PktRegisters& regs, uint8_t error) {
    regs.carry = true;
    regs.dx = static_cast<uint16_t>((error << 8) | (regs.dx & 0xFF));
}

// The two type templates overlap when the shorter is a prefix of the longer
// (a template of length 0 takes every type).
bool templates_overlap(const Claim& claim, const uint8_t* type, size_t length) {
    size_t common = claim.type_length < length ? claim.type_length : length;
    return memcmp(claim.type, type, common) == 0;
}

void driver_information(PktRegisters& regs) {
    regs.bx = 1;                                    // version
    regs.cx = static_cast<uint16_t>(service.device.link_class << 8);  // CH class, CL number 0
    regs.dx = 0xFFFF;                               // interface type: generic
    regs.set_ah_al(0, 1);                           // basic functions only
    regs.ds_si = const_cast<char*>(service.device.title);
    regs.si = 1;
    regs.carry = false;
}

void access_type(PktRegisters& regs) {
    if (regs.al() != service.device.link_class) return refuse(regs, PKT_ERROR_NO_CLASS);
    if (regs.dx != 0) return refuse(regs, PKT_ERROR_NO_NUMBER);
    size_t length = regs.cx;
    if (length > TEMPLATE_CAPACITY || (length > 0 && regs.ds_si == nullptr) ||
        regs.receiver == nullptr)
        return refuse(regs, PKT_ERROR_BAD_TYPE);
    const auto* type = static_cast<const uint8_t*>(regs.ds_si);
    int free_slot = -1;
    for (int i = 0; i < CLAIM_CAPACITY; ++i) {
        const Claim& claim = service.claims[i];
        if (!claim.in_use) {
            if (free_slot < 0) free_slot = i;
        } else if (templates_overlap(claim, type, length)) {
            return refuse(regs, PKT_ERROR_TYPE_IN_USE);
        }
    }
    if (free_slot < 0) return refuse(regs, PKT_ERROR_NO_SPACE);
    Claim& claim = service.claims[free_slot];
    claim.in_use = true;
    if (length > 0) memcpy(claim.type, type, length);
    claim.type_length = length;
    claim.receiver = regs.receiver;
    regs.ax = static_cast<uint16_t>(free_slot + 1);
    regs.carry = false;
}

Claim* claim_of_handle(uint16_t handle) {
    if (handle < 1 || handle > CLAIM_CAPACITY) return nullptr;
    Claim& claim = service.claims[handle - 1];
    return claim.in_use ? &claim : nullptr;
}

void release_type(PktRegisters& regs) {
    Claim* claim = claim_of_handle(regs.bx);
    if (claim == nullptr) return refuse(regs, PKT_ERROR_BAD_HANDLE);
    *claim = Claim{};
    regs.carry = false;
}

void send_packet(PktRegisters& regs) {
    if (regs.ds_si == nullptr || regs.cx == 0 || service.failed)
        return refuse(regs, PKT_ERROR_CANT_SEND);
    if (!service.device.write_frame(service.device.fd, static_cast<const uint8_t*>(regs.ds_si),
                                    regs.cx))
        return refuse(regs, PKT_ERROR_CANT_SEND);
    regs.carry = false;
}

void get_address(PktRegisters& regs) {
    if (regs.es_di == nullptr || regs.cx < sizeof service.device.station)
        return refuse(regs, PKT_ERROR_NO_SPACE);
    memcpy(regs.es_di, service.device.station, sizeof service.device.station);
    regs.cx = sizeof service.device.station;
    regs.carry = false;
}

void resident_service(PktRegisters& regs) {
    regs.carry = false;
    switch (regs.ah()) {
        case PKT_DRIVER_INFO: return driver_information(regs);
        case PKT_ACCESS_TYPE: return access_type(regs);
        case PKT_RELEASE_TYPE: return release_type(regs);
        case PKT_SEND_PACKET: return send_packet(regs);
        case PKT_GET_ADDRESS: return get_address(regs);
        default: return refuse(regs, PKT_ERROR_BAD_COMMAND);
    }
}

// The bytes a type template is matched against, or null when the frame has
// none (too short, or not addressed to this station).
const uint8_t* frame_type_bytes(const uint8_t* frame, size_t length, size_t* available) {
    static uint8_t ip_type[2];
    if (service.device.link_class != 1) {
        if (length == 0) return nullptr;
        uint8_t version = frame[0] >> 4;
        if (version == 4) {
            ip_type[0] = 0x08;
            ip_type[1] = 0x00;
        } else if (version == 6) {
            ip_type[0] = 0x86;
            ip_type[1] = 0xDD;
        } else {
            return nullptr;
        }
        *available = sizeof ip_type;
        return ip_type;
    }
    if (length < ETHER_HEADER) return nullptr;
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(frame, service.device.station, 6) != 0 && memcmp(frame, broadcast, 6) != 0)
        return nullptr;
    *available = length - ETHER_TYPE_OFFSET;
    return frame + ETHER_TYPE_OFFSET;
}

int claim_for_frame(const uint8_t* frame, size_t length) {
    size_t available = 0;
    const uint8_t* type = frame_type_bytes(frame, length, &available);
    if (type == nullptr) return -1;
    for (int i = 0; i < CLAIM_CAPACITY; ++i) {
        const Claim& claim = service.claims[i];
        if (claim.in_use && claim.type_length <= available &&
            memcmp(claim.type, type, claim.type_length) == 0)
            return i;
    }
    return -1;
}

// The two calls of the receive routine: the first asks where to copy the
// frame (a null answer drops it), the second reports it copied there.
bool hand_to_receiver(int claim_index, const uint8_t* frame, size_t length) {
    const Claim& claim = service.claims[claim_index];
    PktRegisters ask;
    ask.ax = 0;
    ask.bx = static_cast<uint16_t>(claim_index + 1);
    ask.cx = static_cast<uint16_t>(length);
    claim.receiver(ask);
    if (ask.es_di == nullptr) return false;
    memcpy(ask.es_di, frame, length);
    PktRegisters done;
    done.ax = 1;
    done.bx = ask.bx;
    done.cx = ask.cx;
    done.ds_si = ask.es_di;
    done.si = 1;  // any nonzero offset: DS:SI is not null
    claim.receiver(done);
    return true;
}

int resident_deliver(int max_frames) {
    if (!service.installed || service.failed) return 0;
    int delivered = 0;
    for (int reads = 0; delivered < max_frames && reads < READS_PER_DELIVERY; ++reads) {
        // A device that reads bursts is read afresh only by the next
        // delivery once this one has handed frames over: the poll pass asks
        // again as soon as the slots are empty, and at the end of a burst
        // this read would only find nothing, one needless system call each
        // pass.
        if (delivered > 0 && service.device.holds_frames != nullptr &&
            !service.device.holds_frames(service.device.fd))
            break;
        long length = service.device.read_frame(service.device.fd, receive_buffer, sizeof receive_buffer);
        if (length == DEVICE_NO_FRAME) break;
        if (length == DEVICE_FAILED) {
            service.failed = true;
            for (const char* c = "zepnet: the packet driver's device failed; no more frames\n\r"; *c; ++c)
                host_console_char(*c);
            break;
        }
        if (length == DEVICE_SKIP_FRAME || length > 0xFFFF ||
            static_cast<size_t>(length) > sizeof receive_buffer)
            continue;  // not ours, or cut off on the way in
        int claim_index = claim_for_frame(receive_buffer, static_cast<size_t>(length));
        if (claim_index < 0) continue;
        if (hand_to_receiver(claim_index, receive_buffer, static_cast<size_t>(length))) ++delivered;
    }
    return delivered;
}

int resident_wait_fd() {
    return service.installed && !service.failed ? service.device.fd : -1;
}

}  // namespace

void resident_service_install(const ResidentDevice& device, unsigned vector) {
    if (service.installed && service.device.fd >= 0 && service.device.fd != device.fd)
        close(service.device.fd);
    service = ServiceState{};
    service.device = device;
    service.installed = true;
    pktdrv_set_vector(vector, PktVector{HANDLER_BYTES, resident_service});
    pktdrv_set_driver_hooks(resident_deliver, resident_wait_fd);
}
