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

// When set, called with every frame handed to the driver and every frame
// the driver delivers into a receive slot, link header included (the pcap
// trace sets it).
using FrameHook = void (*)(const uint8_t* frame, uint16_t length);

// What the stack knows of the packet driver it found.
struct DriverState {
    uint16_t interrupt = 0;
    uint16_t link_class = 1;
    uint16_t link_header_length = 0;
    uint16_t ip_type_handle = 0;
    uint16_t arp_type_handle = 0;
    EthAddr station_addr{};
    FrameHook frame_capture_hook = nullptr;
};
extern DriverState driver_state;

inline uint16_t& driver_interrupt = driver_state.interrupt;
inline uint16_t& link_class = driver_state.link_class;
inline uint16_t& link_header_length = driver_state.link_header_length;
inline uint16_t& ip_type_handle = driver_state.ip_type_handle;
inline uint16_t& arp_type_handle = driver_state.arp_type_handle;
inline EthAddr& driver_station_addr = driver_state.station_addr;
inline FrameHook& frame_capture_hook = driver_state.frame_capture_hook;

// The receive slots the driver fills.
struct ReceivePool {
    RxSlot slots[RX_SLOT_COUNT]{};
    // The real length of the frame in each slot, as the driver announced it.
    uint16_t frame_length[RX_SLOT_COUNT]{};
    // When each slot was filled: the receive routine's count of frames at the
    // moment the frame was complete, so the oldest frame can be taken first.
    uint16_t arrival[RX_SLOT_COUNT]{};
};
extern ReceivePool receive_pool;

inline RxSlot (&rx_pool)[RX_SLOT_COUNT] = receive_pool.slots;
inline uint16_t (&rx_frame_length)[RX_SLOT_COUNT] = receive_pool.frame_length;
inline uint16_t (&rx_arrival)[RX_SLOT_COUNT] = receive_pool.arrival;

int driver_open();
EthAddr* driver_open_or_halt();
int driver_close();
int driver_send(const uint8_t* frame, uint16_t length);

// ====================================================================== link: framing

constexpr int TX_FRAME_SIZE = 1514;

// The frame being built for sending, and the destination of broadcasts.
struct FramingState {
    EthAddr broadcast_hw_addr{};
    uint8_t tx_frame[TX_FRAME_SIZE]{};
};
extern FramingState framing_state;

inline EthAddr& broadcast_hw_addr = framing_state.broadcast_hw_addr;
inline uint8_t (&tx_frame)[TX_FRAME_SIZE] = framing_state.tx_frame;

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

struct GatewayState {
    GatewayEntry table[GATEWAY_CAPACITY]{};
    int16_t count = 0;
};
extern GatewayState gateway_state;

inline GatewayEntry (&gateway_table)[GATEWAY_CAPACITY] = gateway_state.table;
inline int16_t& gateway_count = gateway_state.count;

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

// The ARP cache, and the poll pass a resolution runs while it waits.
struct ArpState {
    ArpEntry entries[ARP_ENTRY_COUNT]{};
    uint16_t next_victim = 0;
    LinkPollHook poll_hook = nullptr;
};
extern ArpState arp_state;

inline ArpEntry (&arp_entries)[ARP_ENTRY_COUNT] = arp_state.entries;
inline uint16_t& arp_next_victim = arp_state.next_victim;
inline LinkPollHook& link_poll_hook = arp_state.poll_hook;

// Puts the link layer back to the state the program is loaded with (tests
// only; net_reset calls it). The driver is not called.
void link_reset();
