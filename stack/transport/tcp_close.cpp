// Ending TCP connections: the orderly close, the abort, killing a socket of
// either kind, and taking a record off tcp_sockets.
#include "transport/tcp_internal.h"

void tcp_sock_close(TcpSocket* socket) {
    if (socket->protocol != IP_PROTOCOL_TCP) return;
    switch (socket->state) {
    case TCP_SYNREC:
    case TCP_ESTAB:
    case TCP_ESTCLOSE:
        if (socket->tx_len != 0) {
            // Data still unacknowledged: the FIN waits until the send buffer
            // has emptied; input calls this routine again then.
            socket->send_flags |= TCP_FLAG_PSH | TCP_FLAG_ACK;
            if (socket->state != TCP_ESTCLOSE) {
                socket->state = TCP_ESTCLOSE;
                // Whatever is still unsent (a last command) leaves now, so
                // that its acknowledgement, and with it the FIN, come soon.
                if (socket->tx_sent < socket->tx_len)
                    tcp_output(socket, TCP_SITE_PUSH);
                else
                    tcp_output_soon(socket);
            }
        } else {
            socket->send_flags = TCP_FLAG_FIN | TCP_FLAG_ACK;
            if (socket->error_text == nullptr) socket->error_text = "Connection closed normally";
            socket->state = TCP_FINWT1;
            socket->state_deadline = deadline_secs(4);
            tcp_output(socket, TCP_SITE_CLOSE_FIN);
        }
        socket->unhappy = 1;
        break;
    case TCP_CLOSWT:
        if (socket->tx_len != 0) {
            // Queued data goes first; the timer scan calls this routine
            // again once the send buffer has emptied.
            socket->send_flags |= TCP_FLAG_PSH | TCP_FLAG_ACK;
            tcp_output_soon(socket);
            break;
        }
        socket->state = TCP_LASTACK;
        socket->send_flags |= TCP_FLAG_FIN;
        socket->state_deadline = deadline_secs(13);
        tcp_output(socket, TCP_SITE_CLOSE_CLOSWT);
        socket->unhappy = 1;
        break;
    default:
        // Never connected, or already closing: nothing to do.
        break;
    }
}

void tcp_sock_abort(TcpSocket* socket) {
    if (socket->error_text == nullptr) socket->error_text = "TCP_ABORT";
    if (socket->state != TCP_LISTEN && socket->state != TCP_CLOSED) {
        socket->send_flags = TCP_FLAG_RST | TCP_FLAG_ACK;
        socket->unhappy = 1;
        tcp_output(socket, TCP_SITE_ABORT);
    }
    socket->unhappy = 0;
    socket->tx_len = 0;
    socket->protocol = 0;
    socket->state = TCP_CLOSED;
    tcp_unlink(socket);
}

void sock_kill(SockCommon* socket) {
    if (socket->protocol == IP_PROTOCOL_TCP)
        tcp_sock_abort(static_cast<TcpSocket*>(socket));
    else
        udp_sock_close(static_cast<UdpSocket*>(socket));
}

void tcp_unlink(TcpSocket* socket) {
    // A connection still in ESTCLOSE or earlier with unread data stays
    // readable (protocol 6) after it leaves the list.
    if (socket->rx_len == 0 || socket->state > TCP_ESTCLOSE) socket->protocol = 0;
    socket->state = TCP_CLOSED;
    TcpSocket* previous = nullptr;
    for (TcpSocket* record = tcp_sockets; record != nullptr;
         record = static_cast<TcpSocket*>(record->next)) {
        if (record == socket) {
            if (previous != nullptr)
                previous->next = socket->next;
            else
                tcp_sockets = static_cast<TcpSocket*>(socket->next);
            return;
        }
        previous = record;
    }
}
