// Name resolution: the search steps over the domain list and the
// nameservers, bounded by the resolution's overall deadline and open to
// Ctrl-Break.
#include <cstring>

#include "names/dns_internal.h"

IpAddr dns_resolve_name(const char* name) {
    if (name == nullptr) return 0;
    if (nameserver_count <= 0) {
        console_text("No nameserver defined!\n\r");
        return 0;
    }
    if (domain_timeout == 0) {
        // Fixed now: later changes of sock_delay do not move it.
        int bound = 4 * sock_delay;
        domain_timeout = static_cast<int16_t>(bound > 32767 ? 32767 : bound);
    }

    DnsExchange exchange;
    std::memset(&exchange, 0, sizeof exchange);
    exchange.overall_deadline = deadline_secs(static_cast<uint16_t>(domain_timeout));

    bool no_answer[SERVER_LIST_CAPACITY] = {};
    int servers = nameserver_count > SERVER_LIST_CAPACITY ? SERVER_LIST_CAPACITY : nameserver_count;

    int16_t saved_interrupts_wait = break_interrupts_wait;
    break_interrupts_wait = 1;
    break_seen = 0;

    IpAddr result = 0;
    for (int step = 0; result == 0; ++step) {
        current_suffix = domain_suffix(domains_list, step);
        for (int j = 0; j < servers && result == 0; ++j) {
            if (no_answer[j]) continue;
            result = dns_query_server(exchange, name, current_suffix != nullptr, nameservers[j], &no_answer[j]);
        }
        if (current_suffix == nullptr) break;  // the step without a suffix is the last
    }

    // Nothing of the resolution may stay linked once its frame is gone.
    udp_sock_close(&exchange.socket);

    break_seen = 0;
    break_interrupts_wait = saved_interrupts_wait;
    return result;
}
