// The packet-driver interface as the stack sees it: an interrupt-vector
// table in which a resident driver installs itself, and a software
// interrupt that carries a register set to the driver and back.
#pragma once

#include <cstdint>

struct PktRegisters;

// A far receive routine that the driver calls twice for each frame.
using PktReceiver = void (*)(PktRegisters& regs);

// The registers of one call. Segment:offset pairs are native pointers.
struct PktRegisters {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;            // offset part of DS:SI; 0 means a null DS:SI
    void* ds_si = nullptr;      // DS:SI
    void* es_di = nullptr;      // ES:DI for data
    PktReceiver receiver = nullptr;  // ES:DI when it names the receive routine
    bool carry = false;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    void set_ah_al(uint8_t ah, uint8_t al) { ax = static_cast<uint16_t>((ah << 8) | al); }
};

// Packet-driver function numbers (AH).
constexpr uint8_t PKT_DRIVER_INFO = 1;
constexpr uint8_t PKT_ACCESS_TYPE = 2;
constexpr uint8_t PKT_RELEASE_TYPE = 3;
constexpr uint8_t PKT_SEND_PACKET = 4;
constexpr uint8_t PKT_GET_ADDRESS = 6;

// One vector: where its handler's code bytes start (a driver's signature
// "PKT DRVR\0" sits 3 bytes into them) and the service the interrupt runs.
struct PktVector {
    const uint8_t* handler = nullptr;
    void (*service)(PktRegisters& regs) = nullptr;
};

// Reads interrupt vector number (0..255). The first read loads the resident
// driver chosen by ZEPNET_PKTDRV, unless a test driver was installed.
PktVector pktdrv_read_vector(unsigned number);

// Installs a vector (drivers and tests use this).
void pktdrv_set_vector(unsigned number, PktVector vector);

// Issues the software interrupt: runs the vector's service with regs.
// A vector without a service returns with carry set.
void pktdrv_interrupt(unsigned number, PktRegisters& regs);

// Lets the loaded driver deliver up to max_frames received frames, each
// through both calls of the receive routine that claimed its type.
// Returns the number of frames handed to the receive routine.
int pktdrv_deliver(int max_frames);

// The file descriptor the idle wait watches for frames, or -1.
int pktdrv_wait_fd();

// A loaded driver names how it delivers frames and which descriptor the
// idle wait should watch.
void pktdrv_set_driver_hooks(int (*deliver)(int max_frames), int (*wait_fd)());

// Forgets any loaded driver and clears the vector table (tests).
void pktdrv_reset();
