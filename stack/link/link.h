// The link layer: the packet driver, the receive slots, Ethernet and SLIP
// framing, the ARP cache and the gateway table.
#pragma once

#include <cstdint>

#include "config/config.h"

// ====================================================================== packet driver

constexpr int RX_SLOT_COUNT = 5;
constexpr int RX_FRAME_SIZE = 1500;

// The largest mss setting fills one receive slot.
static_assert(MSS_LARGEST == RX_FRAME_SIZE - 14 - 20 - 20);

struct RxSlot {
    uint8_t flag;     // 0 free, 1 full
    uint8_t spare;
    uint8_t frame[RX_FRAME_SIZE];
};
static_assert(sizeof(RxSlot) == 1502);

extern uint16_t driver_interrupt;
extern uint16_t link_class;
extern uint16_t link_header_length;
extern uint16_t ip_type_handle;
extern uint16_t arp_type_handle;
extern EthAddr driver_station_addr;
extern RxSlot rx_pool[RX_SLOT_COUNT];
// The real length of the frame in each slot, as the driver announced it.
extern uint16_t rx_frame_length[RX_SLOT_COUNT];
// When each slot was filled: the receive routine's count of frames at the
// moment the frame was complete, so the oldest frame can be taken first.
extern uint16_t rx_arrival[RX_SLOT_COUNT];

int driver_open();
EthAddr* driver_open_or_halt();
int driver_close();
int driver_send(const uint8_t* frame, uint16_t length);

// When set, called with every frame handed to the driver and every frame
// the driver delivers into a receive slot, link header included (the pcap
// trace sets it).
using FrameHook = void (*)(const uint8_t* frame, uint16_t length);
extern FrameHook frame_capture_hook;

// ====================================================================== link: framing

constexpr int TX_FRAME_SIZE = 1514;

extern EthAddr broadcast_hw_addr;
extern uint8_t tx_frame[TX_FRAME_SIZE];

void link_start();
int link_stop();
uint8_t* frame_prepare(const EthAddr* destination, uint16_t type);
int frame_send(uint16_t payload_length);
// What the driver's interrupt does on this host, where the poll loop runs
// it: once the receive slots hold no frame, the driver hands over the
// frames it holds, as many as there are free slots, each through both calls
// of the receive routine. Returns how many came in.
int frame_receive_pending();
// The oldest received payload in the slots and its type; length_out (may be
// null) gets the number of payload bytes actually received.
uint8_t* frame_next(uint16_t* type_out, uint16_t* length_out);
void frame_release(uint8_t* payload);
const EthAddr* frame_source_addr(const uint8_t* payload);

// ====================================================================== link: ARP and gateways

constexpr int ARP_ENTRY_COUNT = 40;
constexpr int GATEWAY_CAPACITY = 12;

struct ArpEntry {
    IpAddr ip;
    EthAddr hw;
    uint8_t resolved;
    uint32_t expires;
};

struct GatewayEntry {
    IpAddr router;
    IpAddr dest_net;
    IpAddr dest_mask;
};

extern ArpEntry arp_entries[ARP_ENTRY_COUNT];
extern uint16_t arp_next_victim;
extern GatewayEntry gateway_table[GATEWAY_CAPACITY];
extern int16_t gateway_count;

// Whether address is one of this host's own: my_ip up to my_ip + multihomes
// (a negative multihomes counts as 0). With OWN_ADDRESS_ANY_WHILE_UNSET,
// every address counts as ours while my_ip is still 0 (during BOOTP).
constexpr int OWN_ADDRESS_EXACT = 0;
constexpr int OWN_ADDRESS_ANY_WHILE_UNSET = 1;
bool link_is_own_address(IpAddr address, int flags);

int resolve_link_addr(IpAddr ip, EthAddr* hw_out);
void arp_input(const uint8_t* packet, uint16_t length);
void gateway_add(char* text, IpAddr ip);
ArpEntry* arp_find(IpAddr ip, int create);
void arp_send_query(IpAddr ip);

// The poll pass an ARP resolution runs while it waits for the answer; the
// start-up installs the IP layer's net_poll.
using LinkPollHook = int (*)(SockCommon* socket);
extern LinkPollHook link_poll_hook;

// Puts the link layer back to the state the program is loaded with (tests
// only; net_reset calls it). The driver is not called.
void link_reset();
