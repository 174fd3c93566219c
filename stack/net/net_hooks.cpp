// The routines a lower layer calls upward through, all installed here: the
// layer below never names the one above, and this is the one place that
// shows which higher routine each hook leads to.
#include "net/net.h"

void net_install_hooks() {
    // The configuration reads host names through DNS, hands GATEWAY lines
    // to the gateway table and DEBUG.PCAP to the pcap trace.
    config_name_lookup = dns_resolve;
    config_gateway_add = gateway_add;
    config_pcap_open = trace_pcap_open;

    // An ARP resolution polls while it waits for the answer.
    link_poll_hook = net_poll;

    // The poll pass and ICMP input hand datagrams and errors to the
    // transports, and the pass ends with TCP's acknowledgements and timers.
    ip_transport.udp_input = udp_input;
    ip_transport.tcp_input = tcp_input;
    ip_transport.udp_icmp_unreachable = udp_icmp_unreachable;
    ip_transport.tcp_icmp_notify = tcp_icmp_notify;
    ip_transport.tcp_unlink = tcp_unlink;
    ip_transport.tcp_send_owed_acks = tcp_send_owed_acks;
    ip_transport.tcp_retransmit_scan = tcp_retransmit_scan;
}
