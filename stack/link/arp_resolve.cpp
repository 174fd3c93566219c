// Finding the Ethernet address to send to for an IP address: our own, the
// cache, a gateway for other networks, or an ARP exchange of up to 5 seconds.
#include <cstring>

#include "host.h"
#include "link/link_internal.h"

namespace {

constexpr uint16_t QUERY_SECS = 5;
// Each request waits the one-second deadline less 14 ticks: 4 ticks, so
// about four requests go out a second.
constexpr uint32_t RETRY_SHORTEN_TICKS = 14;

bool on_local_subnet(IpAddr ip) { return ((ip ^ my_ip) & netmask) == 0; }

void copy_hw(EthAddr* hw_out, const EthAddr& hw) {
    if (hw_out != nullptr) *hw_out = hw;
}

int resolve_through_gateways(IpAddr ip, EthAddr* hw_out) {
    for (int row = 0; row < gateway_count && row < GATEWAY_CAPACITY; ++row) {
        const GatewayEntry& gateway = gateway_table[row];
        if (!on_local_subnet(gateway.router)) continue;
        if ((ip & gateway.dest_mask) != gateway.dest_net) continue;
        if (resolve_link_addr(gateway.router, hw_out)) return 1;
    }
    return 0;
}

// Sends requests for ip until the entry is resolved, the 5 seconds are up or
// a Ctrl-Break arrives.
int query_until_answered(ArpEntry* entry, IpAddr ip, EthAddr* hw_out) {
    uint32_t overall = deadline_secs(QUERY_SECS);
    int16_t saved_interrupts_wait = break_interrupts_wait;
    break_interrupts_wait = 1;
    break_seen = 0;
    int result = 0;

    while (!deadline_passed(overall)) {
        entry->ip = ip;
        arp_send_query(ip);
        uint32_t retry = deadline_secs(1) - RETRY_SHORTEN_TICKS;
        while (!deadline_passed(retry)) {
            // The keyboard-status call is where a pending Ctrl-Break reaches
            // the break handler, which then sets break_seen.
            host_key_status();
            if (break_seen) goto done;
            if (link_poll_hook != nullptr) link_poll_hook(nullptr);
            if (entry->resolved) {
                copy_hw(hw_out, entry->hw);
                entry->expires = deadline_secs(ARP_CONFIRM_SECS);
                result = 1;
                goto done;
            }
        }
    }
done:
    break_seen = 0;
    break_interrupts_wait = saved_interrupts_wait;
    return result;
}

}  // namespace

int resolve_link_addr(IpAddr ip, EthAddr* hw_out) {
    if (link_class == 6) return 1;

    if (link_is_own_address(ip, OWN_ADDRESS_EXACT)) {
        copy_hw(hw_out, my_hw_addr);
        return 1;
    }

    ArpEntry* entry = arp_find(ip, 0);
    if (entry != nullptr && entry->resolved) {
        copy_hw(hw_out, entry->hw);
        return 1;
    }
    bool taken_over = false;
    if (entry == nullptr) {
        entry = arp_find(ip, 1);
        taken_over = true;
    }

    if (!on_local_subnet(ip)) return resolve_through_gateways(ip, hw_out);
    if (ip == 0) return 0;

    if (taken_over) entry->resolved = 0;
    return query_until_answered(entry, ip, hw_out);
}
