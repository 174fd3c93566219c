// Finding, claiming and releasing the packet driver, and sending through it.
#include <cstdlib>
#include <cstring>

#include "link/link_internal.h"

DriverState driver_state;

// The IPv4 and ARP EtherTypes in network byte order; each claim passes one of them with cx = 2 as
// the type length.
const uint8_t ip_type_template[2] = {0x08, 0x00};
const uint8_t arp_type_template[2] = {0x08, 0x06};

namespace {

// The scan covers vectors 0x60 through 0x80 inclusive, 33 in all, and the lowest match wins.
constexpr unsigned FIRST_VECTOR = 0x60;
constexpr unsigned LAST_VECTOR = 0x80;
// driver_send makes at most this many calls in total before reporting failure.
constexpr int SEND_TRIES = 5;

// "PKT DRVR" with its terminating zero: 9 bytes.
constexpr char DRIVER_SIGNATURE[] = "PKT DRVR";
// The signature is compared at handler + 3, all 9 bytes including its terminating zero.
constexpr int SIGNATURE_OFFSET = 3;

// The driver reports failure through the carry flag, mapped here to 1; the error code is left in
// DH for callers such as print_access_error.
int driver_call(PktRegisters& regs) {
    pktdrv_interrupt(driver_interrupt, regs);
    return regs.carry ? 1 : 0;
}

void print_access_error(uint8_t code) {
    console_text("ERROR # 0x");
    console_hex_byte(code);
    console_text(" accessing packet driver\n\r");
}

int release_type(uint16_t handle) {
    PktRegisters regs;
    regs.set_ah_al(PKT_RELEASE_TYPE, 0);
    regs.bx = handle;
    return driver_call(regs);
}

bool find_driver() {
    for (unsigned number = FIRST_VECTOR; number <= LAST_VECTOR; ++number) {
        PktVector vector = pktdrv_read_vector(number);
        // Unset vectors are skipped so the compare never reads through a null handler.
        if (vector.handler == nullptr) continue;
        if (block_compare(vector.handler + SIGNATURE_OFFSET, DRIVER_SIGNATURE,
                          sizeof DRIVER_SIGNATURE) == 0) {
            driver_interrupt = static_cast<uint16_t>(number);
            return true;
        }
    }
    return false;
}

}  // namespace

void driver_point_ds_si(PktRegisters& regs, const void* buffer) {
    regs.ds_si = const_cast<void*>(buffer);
    // The offset half only tells "null" from "a buffer" on this host.
    regs.si = buffer != nullptr ? 1 : 0;
}

// At most 2 × 127 = 254 claims are tried, class 1 first; for class 1 the header length is 14, the
// two 6-byte addresses and the 2-byte type, and for class 6 it is 0.
int driver_probe_older() {
    // Each class is tried with every interface type in turn; the first
    // class the driver accepts is the one in use, and the probe's claim is
    // given back at once.
    const uint8_t classes[] = {1, 6};
    for (uint8_t probe_class : classes) {
        for (uint16_t interface_type = 1; interface_type <= 127; ++interface_type) {
            PktRegisters regs;
            regs.set_ah_al(PKT_ACCESS_TYPE, probe_class);
            regs.bx = interface_type;
            regs.dx = 0;
            regs.cx = 2;
            driver_point_ds_si(regs, ip_type_template);
            regs.receiver = receive_upcall;
            if (driver_call(regs) != 0) continue;
            // The handle returned in AX is released immediately, so the probe leaves no type
            // claimed.
            release_type(regs.ax);
            link_class = probe_class;
            link_header_length = probe_class == 1 ? 14 : 0;
            return 0;
        }
    }
    console_text("ERROR initializing packet driver\n\r");
    return 1;
}

int driver_open() {
    // The pool is described before any driver call, because the receive routine reads only that
    // description once the driver can call it.
    receive_pool_describe();

    if (!find_driver()) {
        console_text("NO PACKET DRIVER FOUND");
        return 1;
    }

    PktRegisters info;
    info.set_ah_al(PKT_DRIVER_INFO, 255);
    if (driver_call(info) == 0) {
        uint8_t driver_class = info.ch();
        if (driver_class == 1) {
            link_class = 1;
            link_header_length = 14;
        } else if (driver_class == 6) {
            // Class 6 leaves link_header_length at the value it already has.
            link_class = 6;
        } else {
            console_text("ERROR: only ethernet packet drivers allowed\n\r");
            return 1;
        }
    } else if (driver_probe_older() != 0) {
        return 1;
    }

    PktRegisters claim;
    claim.set_ah_al(PKT_ACCESS_TYPE, static_cast<uint8_t>(link_class));
    claim.bx = 0xFFFF;
    claim.dx = 0;
    claim.cx = 2;
    driver_point_ds_si(claim, ip_type_template);
    claim.receiver = receive_upcall;
    // The copy is made before the IP claim runs, because driver_call writes results (the handle in
    // AX) back into claim; arp_claim thus carries only the inputs, with the ARP template swapped
    // in.
    PktRegisters arp_claim = claim;
    driver_point_ds_si(arp_claim, arp_type_template);

    if (driver_call(claim) != 0) {
        print_access_error(claim.dh());
        return 1;
    }
    ip_type_handle = claim.ax;

    // Class 6 claims no ARP type, and driver_close skips releasing it to match.
    if (link_class != 6) {
        if (driver_call(arp_claim) != 0) {
            // Releasing the IP handle here means a failed ARP claim leaves no type claimed.
            release_type(ip_type_handle);
            print_access_error(arp_claim.dh());
            return 1;
        }
        arp_type_handle = arp_claim.ax;
    }

    PktRegisters address;
    address.set_ah_al(PKT_GET_ADDRESS, 0);
    address.bx = ip_type_handle;
    address.es_di = &driver_station_addr;
    address.cx = sizeof driver_station_addr;
    if (driver_call(address) != 0) {
        console_text("ERROR # reading ethernet address\n\r");
        return 1;
    }
    return 0;
}

EthAddr* driver_open_or_halt() {
    if (driver_open() != 0) {
        console_text("Program halted");
        std::exit(1);
    }
    return &driver_station_addr;
}

int driver_close() {
    int failed = 0;
    // Both releases are attempted even when the first fails; the result is 1 if either failed.
    if (link_class != 6 && release_type(arp_type_handle) != 0) {
        console_text("ERROR releasing packet driver for ARP\n\r");
        failed = 1;
    }
    if (release_type(ip_type_handle) != 0) {
        console_text("ERROR releasing packet driver for IP\n\r");
        failed = 1;
    }
    return failed;
}

int driver_send(const uint8_t* frame, uint16_t length) {
    // The capture hook sees the frame once, before any attempt, whether or not the send succeeds.
    if (frame_capture_hook != nullptr) frame_capture_hook(frame, length);
    for (int attempt = 0; attempt < SEND_TRIES; ++attempt) {
        PktRegisters regs;
        regs.set_ah_al(PKT_SEND_PACKET, 0);
        driver_point_ds_si(regs, frame);
        regs.cx = length;
        if (driver_call(regs) == 0) return 0;
    }
    return 1;
}

// Back to the values the program is loaded with (for tests); the driver
// itself is not called.
void driver_reset() {
    driver_state = DriverState{};
}
