// The test-only reset of the whole stack: each module's own reset, from the
// top layer down.
#include "net/net_reset.h"

#include "config/config_internal.h"
#include "core/core_reset.h"
#include "ip/icmp_internal.h"
#include "ip/ip_header.h"
#include "link/link_internal.h"
#include "names/bootp_internal.h"
#include "names/dns_internal.h"
#include "net/net_internal.h"
#include "trace/trace_internal.h"
#include "transport/tcp_internal.h"
#include "transport/udp_internal.h"

void net_reset() {
    stack_reset();
    break_reset();

    trace_reset();
    trace_secret_reset();
    trace_streams_reset();
    trace_pcap_reset();
    trace_dump_reset();

    dns_suffix_reset();
    bootp_reset();

    tcp_isn_reset();
    tcp_reset_limit_reset();
    tcp_timers_reset();
    udp_ports_reset();
    transport_hooks_reset();

    icmp_reset();
    poll_reset();

    arp_reset();
    arp_resolve_reset();
    gateway_reset();
    driver_reset();
    framing_reset();
    receive_pool_reset();

    config_settings_reset();
    config_file_reset();

    deadline_reset();
    break_flags_reset();
    socket_lists_reset();
}
