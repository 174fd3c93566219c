// The ARP cache, ARP requests, and answering and learning from ARP packets.
#include <cstring>

#include "link/link_internal.h"

ArpState arp_state;

namespace {

// Ticks past its expiry before an entry may be taken over for another address.
constexpr uint32_t ARP_STALE_GRACE_TICKS = 100;

}  // namespace

bool link_is_own_address(IpAddr address, int flags) {
    if ((flags & OWN_ADDRESS_ANY_WHILE_UNSET) != 0 && my_ip == 0) return true;
    uint32_t homes = multihomes > 0 ? static_cast<uint32_t>(multihomes) : 0;
    return address - my_ip <= homes;
}

void arp_fill_header(uint8_t* packet, uint16_t operation) {
    wire_put16(packet + ARP_HARDWARE_TYPE, 1);
    wire_put16(packet + ARP_PROTOCOL_TYPE, 0x0800);
    packet[ARP_HARDWARE_LENGTH] = 6;
    packet[ARP_PROTOCOL_LENGTH] = 4;
    wire_put16(packet + ARP_OPERATION, operation);
    std::memcpy(packet + ARP_SENDER_HW, my_hw_addr.bytes, 6);
}

ArpEntry* arp_find(IpAddr ip, int create) {
    for (ArpEntry& entry : arp_entries)
        if (entry.ip == ip) return &entry;
    if (create == 0) return nullptr;
    for (ArpEntry& entry : arp_entries)
        if (entry.ip == 0 || deadline_passed(entry.expires + ARP_STALE_GRACE_TICKS))
            return &entry;
    arp_next_victim = static_cast<uint16_t>((arp_next_victim + 1) % ARP_ENTRY_COUNT);
    return &arp_entries[arp_next_victim];
}

void arp_send_query(IpAddr ip) {
    uint8_t* packet = frame_prepare(&broadcast_hw_addr, FRAME_TYPE_ARP);
    arp_fill_header(packet, ARP_REQUEST);
    wire_put32(packet + ARP_SENDER_IP, my_ip);
    wire_put32(packet + ARP_TARGET_IP, ip);
    frame_send(ARP_PACKET_SIZE);
}

void arp_input(const uint8_t* packet, uint16_t length) {
    if (packet == nullptr || length < ARP_PACKET_SIZE) return;
    if (wire_get16(packet + ARP_HARDWARE_TYPE) != 1) return;
    if (wire_get16(packet + ARP_PROTOCOL_TYPE) != 0x0800) return;

    // A sender address of 0 (an address probe) names no host; an entry
    // with address 0 is an empty one and must stay so.
    IpAddr sender = wire_get32(packet + ARP_SENDER_IP);
    ArpEntry* entry = sender != 0 ? arp_find(sender, 0) : nullptr;
    if (entry != nullptr) {
        entry->expires = deadline_secs(ARP_CONFIRM_SECS);
        std::memcpy(entry->hw.bytes, packet + ARP_SENDER_HW, 6);
        entry->resolved = 1;
    }

    if (wire_get16(packet + ARP_OPERATION) != ARP_REQUEST) return;
    if (!link_is_own_address(wire_get32(packet + ARP_TARGET_IP), OWN_ADDRESS_EXACT)) return;

    // The request still lies in its receive slot while the answer is built.
    EthAddr asker;
    std::memcpy(asker.bytes, packet + ARP_SENDER_HW, 6);
    uint8_t* reply = frame_prepare(&asker, FRAME_TYPE_ARP);
    arp_fill_header(reply, ARP_REPLY);
    std::memcpy(reply + ARP_SENDER_IP, packet + ARP_TARGET_IP, 4);
    std::memcpy(reply + ARP_TARGET_HW, packet + ARP_SENDER_HW, 6);
    std::memcpy(reply + ARP_TARGET_IP, packet + ARP_SENDER_IP, 4);
    frame_send(ARP_PACKET_SIZE);
}

// Back to the values the program is loaded with (for tests).
void arp_reset() {
    arp_state = ArpState{};
}
