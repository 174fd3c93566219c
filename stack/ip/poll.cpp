// The poll step: retire a finished TCP socket, take every received frame
// out of the receive slots and hand it on, then run the TCP timers. A pass
// that found nothing lets the host wait for the next frame or tick, except
// a pass made right after sending, which must not stall the sender.
#include "ip/ip_header.h"

IpState ip_state;

void set_debug_messages(int16_t value) {
    debug_messages = value;
}

namespace {

void ip_dispatch(const uint8_t* ip, uint16_t length) {
    // The header must lie within the frame before its checksum is taken.
    if (length < IP_MIN_HEADER) return;
    uint16_t header_length = ip_header_length(ip);
    if (header_length < IP_MIN_HEADER || header_length > length) return;

    if (ones_complement_sum(ip, header_length) != 0xFFFF) {
        if (debug_messages != 0) console_text("IP Received BAD Checksum \n\r");
        return;
    }
    // The stack does not reassemble: a fragment, first or later, is dropped
    // whole, so that no piece of a datagram is ever taken for the datagram.
    if ((wire_get16(ip + IP_FRAGMENT) & IP_FRAGMENT_MASK) != 0) return;
    switch (ip[IP_PROTOCOL]) {
    case IP_PROTOCOL_ICMP: icmp_input(ip, length); break;
    case IP_PROTOCOL_TCP:
        if (ip_transport.tcp_input != nullptr) ip_transport.tcp_input(ip, length);
        break;
    case IP_PROTOCOL_UDP:
        if (ip_transport.udp_input != nullptr) ip_transport.udp_input(ip, length);
        break;
    default: break;
    }
}

int poll_pass(SockCommon* socket, bool may_wait) {
    if (socket != nullptr && socket->protocol == IP_PROTOCOL_TCP) {
        TcpSocket* tcp = static_cast<TcpSocket*>(socket);
        if (tcp->state == TCP_CLOSED && tcp->rx_len == 0) {
            if (ip_transport.tcp_unlink != nullptr) ip_transport.tcp_unlink(tcp);
            tcp->protocol = 0;
        }
    }

    bool found_frame = false;
    uint16_t type = 0;
    uint16_t length = 0;
    for (;;) {
        // The driver's interrupt comes here, where the program gives the
        // stack its turn.
        frame_receive_pending();
        uint8_t* payload = frame_next(&type, &length);
        if (payload == nullptr) break;
        found_frame = true;
        if (type == FRAME_TYPE_IP)
            ip_dispatch(payload, length);
        else if (type == FRAME_TYPE_ARP)
            arp_input(payload, length);
        frame_release(payload);
    }

    // Acknowledgements left for the end of the pass go out before any wait.
    if (ip_transport.tcp_send_owed_acks != nullptr) ip_transport.tcp_send_owed_acks();

    // Lets the host wait for the next frame or tick instead of spinning.
    // After a send the host counts the pass as busy, so that the waits that
    // follow (for the reply) spin a few passes before they sleep.
    if (found_frame || !may_wait)
        host_busy();
    else
        host_idle();

    if (ip_transport.tcp_retransmit_scan != nullptr) ip_transport.tcp_retransmit_scan();
    return socket != nullptr ? socket->protocol : 0;
}

// Marks the pass as running, and counts it when it began inside another.
// The callers take the mark off again by hand: with a guard object whose
// destructor did it, a whole daytime run measured about 0.4 ms slower.
void poll_enter() {
    if (net_poll_nesting.depth > 0) ++net_poll_nesting.reentries;
    ++net_poll_nesting.depth;
}

}  // namespace

int net_poll(SockCommon* socket) {
    poll_enter();
    int result = poll_pass(socket, true);
    --net_poll_nesting.depth;
    return result;
}

int net_poll_no_wait(SockCommon* socket) {
    poll_enter();
    int result = poll_pass(socket, false);
    --net_poll_nesting.depth;
    return result;
}
