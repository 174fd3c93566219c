// Opening TCP connections: the active open (a SYN goes out at once) and the
// passive open (the record waits on tcp_sockets for a SYN).
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

// Clears the record and fills what both opens share.
void tcp_open_common(TcpSocket* socket, uint16_t local_port, RxHandler handler) {
    check_record_fits(socket, sizeof(TcpSocket));
    tcp_unlink(socket);
    std::memset(static_cast<void*>(socket), 0, sizeof(TcpSocket));
    socket->rx_data = socket->rx_store;
    socket->rx_base = socket->rx_store;
    socket->rx_capacity = SOCK_BUFFER_SIZE;
    socket->protocol = IP_PROTOCOL_TCP;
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

}  // namespace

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

    socket->snd_una = tcp_new_isn(socket);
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
    // The initial sequence number is chosen when a SYN names the peer.
    socket->snd_una = 0;
    socket->snd_max = 0;
    socket->tx_len = 0;
    socket->send_flags = 0;
    socket->unhappy = 0;
    tcp_push_record(socket);
    return 1;
}
