// The text of ZEPNET_PKTDRV, which chooses the resident packet driver:
//
//   tap:NAME      a Linux TAP device (Ethernet frames)
//   tun:NAME      a Linux TUN device (bare IP datagrams, like a SLIP line)
//   packet:IFACE  a raw packet socket on an existing Ethernet interface
//
// followed by optional comma-separated fields:
//
//   mac=xx:xx:xx:xx:xx:xx   the station address (not for tun)
//   int=0xNN                the interrupt vector, 0x60 to 0x80 (default 0x60)
//   create                  tap and tun only: make the device when there is
//                           none of that name (it goes away when the program
//                           ends). Without it a missing device is an error,
//                           so a mistyped name never yields a fresh device.
//   offload, nooffload      tap only: take bursts of TCP segments from the
//                           kernel in one read and cut them up here (the
//                           default), or take every frame on its own read.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DriverKind { tap, tun, packet };

constexpr unsigned DRIVER_DEFAULT_VECTOR = 0x60;
constexpr unsigned DRIVER_LOWEST_VECTOR = 0x60;
constexpr unsigned DRIVER_HIGHEST_VECTOR = 0x80;
constexpr size_t DRIVER_NAME_SIZE = 16;  // an interface name and its zero byte

struct DriverChoice {
    DriverKind kind = DriverKind::tap;
    char name[DRIVER_NAME_SIZE] = "";
    bool has_station = false;
    uint8_t station[6] = {};
    unsigned vector = DRIVER_DEFAULT_VECTOR;
    bool create = false;
    bool offload = true;      // tap: use the kernel's offloads where it has them
};

// Parses text into choice. On failure returns false and writes into reason
// (one line, no line end) what is wrong with the text.
bool driver_choice_parse(const char* text, DriverChoice* choice, char* reason, size_t reason_size);

// The name of a kind as ZEPNET_PKTDRV spells it ("tap", "tun", "packet").
const char* driver_kind_name(DriverKind kind);

// The station address a TAP device gets when no mac= field is given:
// 02:5A followed by the 32-bit FNV-1a hash of the device name, most
// significant byte first. The first byte 02 marks a locally administered
// unicast address, so it never clashes with a vendor's address; the same
// name always gives the same address.
void driver_default_tap_station(const char* name, uint8_t station[6]);
