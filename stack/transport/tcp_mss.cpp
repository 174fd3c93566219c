// Segment sizes: what we offer from the mss setting, and what the peer's MSS
// option (or its absence on a SYN) lets us send.
#include "transport/tcp_internal.h"

uint16_t tcp_mss_setting() {
    int16_t bytes = mss;
    if (bytes < MSS_SMALLEST) bytes = MSS_SMALLEST;
    if (bytes > MSS_LARGEST) bytes = MSS_LARGEST;
    return static_cast<uint16_t>(bytes);
}

// Walks the options between the fixed header and the data offset; the walk
// never leaves the header.
int tcp_mss_option(const uint8_t* tcp, uint16_t header_bytes) {
    uint16_t i = TCP_HEADER_SIZE;
    while (i < header_bytes) {
        uint8_t kind = tcp[i];
        if (kind == 0) break;
        if (kind == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= header_bytes) break;
        uint8_t length = tcp[i + 1];
        if (length < 2 || i + length > header_bytes) break;
        if (kind == 2 && length == 4) return wire_get16(tcp + i + 2);
        i = static_cast<uint16_t>(i + length);
    }
    return -1;
}

void tcp_take_peer_mss(TcpSocket* socket, uint16_t offered) {
    if (offered < MSS_SMALLEST) offered = MSS_SMALLEST;
    if (offered < socket->conn_mss) socket->conn_mss = offered;
}

void tcp_take_syn_mss(TcpSocket* socket, const uint8_t* tcp) {
    uint16_t header_bytes = tcp_header_bytes(tcp);
    int offered = tcp_mss_option(tcp, header_bytes);
    tcp_take_peer_mss(socket, offered >= 0 ? static_cast<uint16_t>(offered) : TCP_MSS_UNSTATED);
}
