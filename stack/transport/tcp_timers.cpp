// The per-connection timers, run at the end of every poll pass: the
// retransmission timer with back-off, the inactivity timer and the
// connection timer.
#include "transport/tcp_internal.h"

TcpTimers tcp_timers;

void tcp_retransmit_scan() {
    // At most once every two ticks; a nested poll pass returns here at once.
    if (!deadline_passed(retransmit_scan_deadline)) return;
    retransmit_scan_deadline = deadline_ticks(1);

    // The successor is read only after a record's timers have run: the
    // orderly close of the inactivity timer polls once more, and a segment
    // taken then may take the following record off the list.
    for (TcpSocket* socket = tcp_sockets; socket != nullptr;
         socket = static_cast<TcpSocket*>(socket->next)) {
        bool pending = socket->tx_len > 0 || socket->unhappy || socket->resend_phase == 1;
        if (pending && deadline_passed(socket->retx_deadline)) {
            // A closed window is probed with one byte once a time-out has
            // happened.
            if (socket->peer_window == 0 && socket->resend_phase == 2) socket->peer_window = 1;
            if (socket->resend_phase == 0) {
                socket->resend_phase = 2;
                socket->tx_sent = 0;
                tcp_cwnd_cut(socket);
            }
            if (socket->tx_len != 0) socket->send_flags |= TCP_FLAG_PSH | TCP_FLAG_ACK;
            tcp_output(socket, TCP_SITE_RETRANSMIT);
        }

        if (inactive_timeout != 0 && socket->idle_deadline != 0 &&
            deadline_passed(socket->idle_deadline)) {
            socket->error_text = "Connection timed out - no activity";
            // The close a program's sock_start_close makes on a TCP socket.
            if (socket->protocol == IP_PROTOCOL_TCP) {
                tcp_sock_close(socket);
                net_poll_no_wait(socket);
            }
        }

        // CLOSWT sends our FIN once two scans in a row have found nothing
        // queued: a program still writing refills the buffer in between.
        if (socket->state == TCP_CLOSWT) {
            if (socket->tx_len != 0)
                socket->closwt_idle = 0;
            else if (socket->closwt_idle == 0)
                socket->closwt_idle = 1;
            else
                tcp_sock_close(socket);
        }

        // CLOSWT still carries our data, like ESTAB: only the states of the
        // handshakes and of the close are timed.
        if (socket->state_deadline != 0 && deadline_passed(socket->state_deadline) &&
            socket->state != TCP_ESTAB && socket->state != TCP_ESTCLOSE &&
            socket->state != TCP_CLOSWT) {
            socket->error_text = "Timeout, aborting";
            tcp_sock_abort(socket);
            return;
        }
    }
}

// Back to the value the program is loaded with (for tests).
void tcp_timers_reset() {
    tcp_timers = TcpTimers{};
}
