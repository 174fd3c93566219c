// Link-layer internals shared by the driver, framing and ARP files.
#pragma once

#include <cstdint>

#include "link/link.h"
#include "pktdrv.h"

// Called by the driver with each received frame (the receive upcall).
void receive_upcall(PktRegisters& regs);

// The frame-type templates handed to the driver when the types are claimed:
// the two bytes as they stand on the wire.
extern const uint8_t ip_type_template[2];
extern const uint8_t arp_type_template[2];

// Sets DS:SI of a driver call to a buffer in the program's data.
void driver_point_ds_si(PktRegisters& regs, const void* buffer);

// Finds the class of a driver that does not answer the driver-information
// call; 0 when a class was found (link_class and link_header_length set),
// 1 after printing the failure message.
int driver_probe_older();

// Records where the receive pool lies, for the receive routine.
void receive_pool_describe();

// Slot flag values. A slot that frame_next has handed to the poll loop is
// marked taken until it is released, so a poll entered again from inside a
// handler never hands out the same frame twice.
constexpr uint8_t SLOT_FREE = 0;
constexpr uint8_t SLOT_FULL = 1;
constexpr uint8_t SLOT_TAKEN = 2;

// ARP packet layout (RFC 826, Ethernet and IPv4).
constexpr uint16_t ARP_PACKET_SIZE = 28;
constexpr int ARP_HARDWARE_TYPE = 0;
constexpr int ARP_PROTOCOL_TYPE = 2;
constexpr int ARP_HARDWARE_LENGTH = 4;
constexpr int ARP_PROTOCOL_LENGTH = 5;
constexpr int ARP_OPERATION = 6;
constexpr int ARP_SENDER_HW = 8;
constexpr int ARP_SENDER_IP = 14;
constexpr int ARP_TARGET_HW = 18;
constexpr int ARP_TARGET_IP = 24;
constexpr uint16_t ARP_REQUEST = 1;
constexpr uint16_t ARP_REPLY = 2;

// Fills the fixed part of an outgoing ARP packet: hardware type 1,
// protocol IP, lengths 6 and 4, the operation, and our hardware address as
// sender.
void arp_fill_header(uint8_t* packet, uint16_t operation);

// Seconds an ARP entry stays confirmed.
constexpr uint16_t ARP_CONFIRM_SECS = 300;


// Put the link layer back to the values the program is loaded with (tests
// only; net_reset calls them all). The driver is not called.
void arp_reset();
void gateway_reset();
void driver_reset();
void framing_reset();
void receive_pool_reset();
