// What TCP does with the ICMP messages that quote one of its segments:
// unreachable and time exceeded end the connection, a source quench slows
// it down, a redirect sends it through another gateway.
#include "transport/tcp_internal.h"

void tcp_icmp_notify(const uint8_t* embedded, uint16_t length, int kind, const char* text,
                     IpAddr gateway) {
    // The quoted IP header and at least the two ports behind it.
    if (length < IP_MIN_HEADER) return;
    uint16_t header = ip_header_length(embedded);
    if (header < IP_MIN_HEADER || header + 4 > length) return;
    IpAddr destination = wire_get32(embedded + IP_DESTINATION);
    uint16_t source_port = wire_get16(embedded + header);
    uint16_t destination_port = wire_get16(embedded + header + 2);

    TcpSocket* next = nullptr;
    for (TcpSocket* socket = tcp_sockets; socket != nullptr; socket = next) {
        next = static_cast<TcpSocket*>(socket->next);
        if (socket->local_port != source_port || socket->peer_port != destination_port ||
            socket->peer_ip != destination)
            continue;
        switch (kind) {
        case 1:
            socket->error_text = text != nullptr ? text : "ICMP closed connection";
            socket->tx_len = 0;
            socket->rx_len = 0;
            socket->unhappy = 0;
            tcp_sock_abort(socket);
            break;
        case 2:
            socket->cwnd = 1;
            socket->cwnd_count = 1;
            socket->rto = static_cast<uint16_t>(socket->rto << 2);
            socket->vj_sa = static_cast<uint16_t>(socket->vj_sa << 2);
            socket->vj_sd = static_cast<uint16_t>(socket->vj_sd << 2);
            break;
        case 5:
            resolve_link_addr(gateway, &socket->peer_hw);
            break;
        default:
            break;
        }
    }
}
