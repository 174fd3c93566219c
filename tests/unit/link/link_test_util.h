// Small helpers shared by the link-layer tests.
#pragma once

#include <cstring>
#include <memory>

#include "harness.h"
#include "link/link_internal.h"

// A copy of bytes in a heap block of exactly their size, so that the
// address sanitizer reports any read past the end.
inline std::unique_ptr<uint8_t[]> exact_copy(const Bytes& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Puts a resolved mapping straight into the ARP cache.
inline void learn_mapping(uint32_t ip, const Mac& mac) {
    ArpEntry* entry = arp_find(ip, 1);
    entry->ip = ip;
    std::memcpy(entry->hw.bytes, mac.b, 6);
    entry->resolved = 1;
    entry->expires = deadline_secs(300);
}

inline bool same_mac(const EthAddr& a, const Mac& b) { return std::memcmp(a.bytes, b.b, 6) == 0; }
inline bool same_mac(const Mac& a, const Mac& b) { return std::memcmp(a.b, b.b, 6) == 0; }

inline Bytes arp_frame(uint16_t operation, const Mac& sender_hw, uint32_t sender_ip,
                       uint32_t target_ip, const Mac& destination = BROADCAST_MAC) {
    return eth_frame(destination, sender_hw, 0x0806,
                     arp_packet(operation, sender_hw, sender_ip, Mac{}, target_ip));
}

// A peer that answers every ARP request for one of its addresses.
struct ArpResponder {
    struct Host {
        uint32_t ip;
        Mac mac;
    };
    std::vector<Host> hosts;
    int requests = 0;

    void install() {
        fake_driver_set_peer([this](const FakeFrame& frame) {
            ParsedFrame f = parse_frame(frame);
            if (f.type != 0x0806 || f.arp_operation != 1) return;
            ++requests;
            for (const Host& host : hosts)
                if (host.ip == f.arp_target_ip)
                    fake_driver_inject(eth_frame(f.arp_sender_hw, host.mac, 0x0806,
                                                 arp_packet(2, host.mac, host.ip, f.arp_sender_hw,
                                                            f.arp_sender_ip)));
        });
    }
};
