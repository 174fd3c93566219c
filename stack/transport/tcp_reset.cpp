// Resets: answering segments that belong to no connection, and deciding
// whether a reset we receive is genuine enough to end a connection.
#include "transport/tcp_internal.h"

int tcp_send_reset(const uint8_t* ip, const uint8_t* tcp) {
    // At most one reset every two ticks.
    if (!deadline_passed(reset_deadline)) return 0;
    reset_deadline = deadline_ticks(1);
    uint8_t flags = tcp[TCP_FLAGS];
    if (flags & TCP_FLAG_RST) return 0;

    // A segment with ACK gets a bare reset at the sequence number it
    // acknowledged. One without ACK gets RST|ACK, sequence 0, acknowledging
    // everything the segment occupied, so that a peer in SYN-SENT takes it.
    uint32_t seq;
    uint32_t ack;
    uint8_t reset_flags;
    if (flags & TCP_FLAG_ACK) {
        seq = wire_get32(tcp + TCP_ACK);
        ack = 0;
        reset_flags = TCP_FLAG_RST;
    } else {
        int data = wire_get16(ip + IP_TOTAL_LENGTH) - ip_header_length(ip) - tcp_header_bytes(tcp);
        if (data < 0) data = 0;
        uint32_t occupied = static_cast<uint32_t>(data);
        if (flags & TCP_FLAG_SYN) ++occupied;
        if (flags & TCP_FLAG_FIN) ++occupied;
        seq = 0;
        ack = wire_get32(tcp + TCP_SEQ) + occupied;
        reset_flags = TCP_FLAG_RST | TCP_FLAG_ACK;
    }

    uint8_t* out = frame_prepare(frame_source_addr(ip), FRAME_TYPE_IP);
    ++ip_ident;
    ip_write_header(out, {IP_MIN_HEADER + TCP_HEADER_SIZE, ip_ident, ip[IP_TOS], TCP_TTL,
                          IP_PROTOCOL_TCP, wire_get32(ip + IP_DESTINATION),
                          wire_get32(ip + IP_SOURCE)});
    uint8_t* reset = out + IP_MIN_HEADER;
    wire_put16(reset + TCP_SOURCE_PORT, wire_get16(tcp + TCP_DESTINATION_PORT));
    wire_put16(reset + TCP_DESTINATION_PORT, wire_get16(tcp + TCP_SOURCE_PORT));
    wire_put32(reset + TCP_SEQ, seq);
    wire_put32(reset + TCP_ACK, ack);
    reset[TCP_OFFSET] = 5 << 4;
    reset[TCP_FLAGS] = reset_flags;
    tcp_seal_datagram(out, IP_MIN_HEADER + TCP_HEADER_SIZE);
    if (transmit_hook != nullptr)
        transmit_hook(nullptr, out, reset, TCP_SITE_RESET, IP_MIN_HEADER + TCP_HEADER_SIZE);
    return frame_send(IP_MIN_HEADER + TCP_HEADER_SIZE);
}

bool tcp_reset_acceptable(const TcpSocket* socket, const uint8_t* tcp) {
    switch (socket->state) {
    case TCP_LISTEN:
        // Nothing is synchronised yet: no reset can be in our window.
        return false;
    case TCP_SYNSENT:
        return (tcp[TCP_FLAGS] & TCP_FLAG_ACK) != 0 &&
               wire_get32(tcp + TCP_ACK) == socket->snd_una + 1;
    default: {
        uint32_t offset = wire_get32(tcp + TCP_SEQ) - socket->rcv_nxt;
        int free_space = socket->rx_capacity - socket->rx_len;
        if (free_space <= 0) return offset == 0;
        return offset < static_cast<uint32_t>(free_space);
    }
    }
}
