// Opening TCP connections: the active open (a SYN goes out at once) and the
// passive open (the record waits on tcp_sockets for a SYN).
#include <cstring>

#include "tcp_internal.h"

namespace {

// Clears the record and fills what both opens share.
void tcp_open_common(TcpSocket* socket, uint16_t local_port, RxHandler handler) {
    check_record_fits(socket, sizeof(TcpSocket));
    tcp_unlink(socket);
    std::memset(static_cast<void*>(socket), 0, sizeof(TcpSocket));
    socket->rx_data = socket->rx_store;
    socket->rx_capacity = SOCK_BUFFER_SIZE;
    socket->protocol = TCP_PROTOCOL;
    socket->conn_mss = tcp_mss_setting();
    socket->cwnd = 1;
    socket->cwnd_count = 0;
    socket->local_port = local_port != 0 ? local_port : pick_local_port();
    socket->rx_handler = handler;
}

void tcp_push_record(TcpSocket* socket) {
    socket->yield_hook = default_yield_hook;
    socket->guard1 = TCP_GUARD1;
    socket->guard2 = TCP_GUARD2;
    socket->next = tcp_sockets;
    tcp_sockets = socket;
}

// Listening records get the high halves of their initial sequence numbers
// from one counter, started from the first record's address and moved by
// an odd step, so that no two of 65536 consecutive listens share a value.
uint16_t listen_isn_counter;
bool listen_isn_started;

}  // namespace

uint16_t tcp_listen_isn_high(const TcpSocket* socket) {
    if (!listen_isn_started) {
        uintptr_t address = reinterpret_cast<uintptr_t>(socket);
        uint32_t mixed = static_cast<uint32_t>(address ^ (address >> 16) ^ (address >> 32));
        mixed *= 0x9E3779B1u;
        listen_isn_counter = static_cast<uint16_t>(mixed >> 16);
        listen_isn_started = true;
    }
    listen_isn_counter = static_cast<uint16_t>(listen_isn_counter + 0x9E37u);
    return listen_isn_counter;
}

int tcp_sock_connect(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                     RxHandler handler) {
    tcp_open_common(socket, local_port, handler);
    socket->state = TCP_SYNSENT;
    socket->state_deadline = deadline_secs(31);
    socket->vj_sa = 4;
    socket->local_ip = my_ip;
    if (!resolve_link_addr(peer_ip, &socket->peer_hw)) return 0;
    socket->peer_ip = peer_ip;
    socket->peer_port = peer_port;

    // Initial sequence number: the clock a second ahead, its low half with
    // the bytes swapped as the high half; the low half is 0.
    uint16_t clock_low = static_cast<uint16_t>(deadline_secs(1));
    socket->snd_una = static_cast<uint32_t>(byte_swap16(clock_low)) << 16;
    socket->snd_max = socket->snd_una;

    socket->tx_len = 0;
    socket->send_flags = TCP_FLAG_SYN;
    socket->unhappy = 1;
    tcp_push_record(socket);
    tcp_output(socket, TCP_SITE_CONNECT);
    return 1;
}

int tcp_sock_listen(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                    RxHandler handler, uint16_t timeout) {
    tcp_open_common(socket, local_port, handler);
    socket->vj_sa = 36;
    socket->state = TCP_LISTEN;
    socket->state_deadline = optional_deadline_secs(timeout);
    socket->peer_port = peer_port;
    socket->peer_ip = peer_ip;
    socket->snd_una = static_cast<uint32_t>(tcp_listen_isn_high(socket)) << 16;
    socket->snd_max = socket->snd_una;
    socket->tx_len = 0;
    socket->send_flags = 0;
    socket->unhappy = 0;
    tcp_push_record(socket);
    return 1;
}
