// The TCP state machine: what an acceptable segment does in each state.
// It is small and lenient: the close handshakes end directly in CLOSED,
// with no wait after the last acknowledgement.
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

void tcp_take_higher_tos(TcpSocket* socket, const TcpSegment& segment) {
    uint8_t tos = segment.ip[IP_TOS];
    if (tos > socket->tos) socket->tos = tos;
}

// The step that ends several states: something of ours still waits for an
// acknowledgement, so send soon.
void tcp_closing_step(TcpSocket* socket) {
    if (socket->unhappy) tcp_output_soon(socket);
}

// Whether the segment's FIN is the next number we expect: every data byte
// before it has been taken (or was had already).
bool tcp_fin_is_next(const TcpSocket* socket, const TcpSegment& segment) {
    uint16_t header_bytes = tcp_header_bytes(segment.tcp);
    uint32_t data_bytes =
        segment.tcp_length > header_bytes ? static_cast<uint32_t>(segment.tcp_length - header_bytes) : 0;
    return segment.seq + data_bytes == socket->rcv_nxt;
}

// Frees the acknowledged front of the send buffer. Returns false when the
// acknowledgement is behind snd_una or beyond what was buffered.
bool tcp_take_ack(TcpSocket* socket, int32_t acked) {
    if (acked < 0 || acked > socket->tx_len) return false;
    socket->tx_len = static_cast<int16_t>(socket->tx_len - acked);
    socket->tx_sent = static_cast<int16_t>(socket->tx_sent - acked);
    if (socket->tx_len < 0) socket->tx_len = 0;
    if (socket->caller_tx_len != 0) {
        socket->caller_tx_data += acked;
        socket->caller_tx_len = static_cast<int16_t>(socket->caller_tx_len - acked);
    } else if (acked > 0 && socket->tx_len > 0) {
        std::memmove(socket->tx_store, socket->tx_store + acked, static_cast<size_t>(socket->tx_len));
    }
    socket->snd_una += static_cast<uint32_t>(acked);
    return true;
}

// Whether bytes of the send buffer wait that the peer's window lets out.
bool tcp_has_unsent_data(const TcpSocket* socket) {
    int sent = socket->tx_sent > 0 ? socket->tx_sent : 0;
    return socket->tx_len > sent && socket->peer_window > sent;
}

void tcp_listen_input(TcpSocket* socket, const TcpSegment& segment) {
    if (link_header_length != 0) socket->peer_hw = *frame_source_addr(segment.ip);
    if (!(segment.flags & TCP_FLAG_SYN)) {
        tcp_send_reset(segment.ip, segment.tcp);
        return;
    }
    tcp_take_higher_tos(socket, segment);
    tcp_take_syn_mss(socket, segment.tcp);
    socket->rcv_nxt = segment.seq + 1;
    socket->peer_port = wire_get16(segment.tcp + TCP_SOURCE_PORT);
    socket->peer_ip = wire_get32(segment.ip + IP_SOURCE);
    socket->snd_una = tcp_new_isn(socket);
    socket->snd_max = socket->snd_una;
    socket->send_flags = TCP_FLAG_SYN | TCP_FLAG_ACK;
    socket->state = TCP_SYNREC;
    socket->unhappy = 1;
    tcp_output(socket, TCP_SITE_LISTEN_SYNACK);
    socket->state_deadline = deadline_secs(13);
}

void tcp_synsent_input(TcpSocket* socket, const TcpSegment& segment) {
    if (!(segment.flags & TCP_FLAG_SYN)) {
        tcp_send_reset(segment.ip, segment.tcp);
        tcp_closing_step(socket);
        return;
    }
    tcp_take_higher_tos(socket, segment);
    tcp_take_syn_mss(socket, segment.tcp);
    socket->send_flags = TCP_FLAG_ACK;
    socket->state_deadline = deadline_secs(13);
    if (!(segment.flags & TCP_FLAG_ACK)) {
        // Both sides opened at once: the retransmission timer sends our
        // acknowledgement later.
        socket->rcv_nxt = segment.seq + 1;
        socket->state = TCP_SYNREC;
        return;
    }
    if (segment.ack == socket->snd_una + 1) {
        socket->state = TCP_ESTAB;
        socket->snd_una += 1;
        socket->rcv_nxt = segment.seq + 1;
        tcp_take_data(socket, segment.tcp, segment.tcp_length);
        socket->unhappy = 1;
        tcp_output(socket, TCP_SITE_SYNSENT_ACK);
    } else {
        // A wrong acknowledgement: reset it, then offer our SYN again.
        socket->send_flags = TCP_FLAG_RST;
        socket->unhappy = 1;
        tcp_output(socket, TCP_SITE_SYNSENT_RESET);
        socket->send_flags = TCP_FLAG_SYN;
        tcp_output(socket, TCP_SITE_SYNSENT_SYN);
    }
    tcp_closing_step(socket);
}

void tcp_synrec_input(TcpSocket* socket, const TcpSegment& segment) {
    if (segment.flags & TCP_FLAG_SYN) {
        socket->send_flags = TCP_FLAG_SYN | TCP_FLAG_ACK;
        socket->unhappy = 1;
        tcp_output(socket, TCP_SITE_SYNREC_SYNACK);
        socket->state_deadline = deadline_secs(13);
        return;
    }
    if ((segment.flags & TCP_FLAG_ACK) && segment.ack == socket->snd_una + 1) {
        socket->peer_window = wire_get16(segment.tcp + TCP_WINDOW);
        socket->send_flags = TCP_FLAG_ACK;
        socket->state = TCP_ESTAB;
        socket->snd_una += 1;
        socket->state_deadline = 0;
        socket->unhappy = 0;
        return;
    }
    tcp_closing_step(socket);
}

// ESTAB, ESTCLOSE and CLOSWT.
void tcp_established_input(TcpSocket* socket, const TcpSegment& segment) {
    if ((segment.flags & TCP_FLAG_SYN) && (segment.flags & TCP_FLAG_ACK)) {
        tcp_output(socket, TCP_SITE_REPEAT_ACK);
        return;
    }
    if (!(segment.flags & TCP_FLAG_ACK)) return;
    bool was_sending = socket->tx_len != 0;

    // An acknowledgement of data never sent: answered with an ACK of ours
    // and otherwise dropped (RFC 9293 3.10.7.4), so that no byte leaves the
    // send buffer before it has been on the wire.
    int32_t acked = static_cast<int32_t>(segment.ack - socket->snd_una);
    int32_t sent = static_cast<int32_t>(socket->snd_max - socket->snd_una);
    if (socket->tx_sent > sent) sent = socket->tx_sent;
    if (acked > 0 && acked > sent) {
        tcp_output(socket, TCP_SITE_ACK_NOW);
        return;
    }
    socket->state_deadline = 0;

    int16_t acked_low = static_cast<int16_t>(acked);
    // Where the segment starts against what we expect, before its data moves
    // rcv_nxt: behind it, a segment without data is a repeat (or a
    // keep-alive probe) and wants our acknowledgement.
    int32_t seq_offset = static_cast<int32_t>(segment.seq - socket->rcv_nxt);
    if (!tcp_take_ack(socket, acked)) socket->tx_sent = 0;
    if (socket->tx_sent < 0) socket->tx_sent = 0;
    socket->send_flags = TCP_FLAG_ACK;
    tcp_take_data(socket, segment.tcp, segment.tcp_length);

    // The peer's FIN, taken when it is the next thing we expect: on its own,
    // or behind data that was all taken. Data that could not be stored (a
    // full receive buffer) leaves rcv_nxt short of the FIN, which then
    // waits until the peer sends it again.
    // Our own FIN follows at once when we were sending nothing; otherwise
    // the connection stays in CLOSWT, where what is queued (and what the
    // program still writes) goes out first, and the timer scan sends the
    // FIN once the send buffer has stayed empty.
    if ((segment.flags & TCP_FLAG_FIN) && socket->state != TCP_CLOSWT &&
        tcp_fin_is_next(socket, segment)) {
        socket->rcv_nxt += 1;
        if (socket->error_text == nullptr) socket->error_text = "Connection closed";
        socket->state = TCP_CLOSWT;
        socket->closwt_idle = 0;
        tcp_output(socket, TCP_SITE_FIN_ACK);
        if (!was_sending && socket->tx_len == 0) {
            socket->state = TCP_LASTACK;
            socket->send_flags |= TCP_FLAG_FIN;
            socket->unhappy = 1;
        }
    }

    // Answer data, a FIN and a repeated segment. An acceptable segment that
    // is only an acknowledgement or a window update is not answered (two
    // such stacks would otherwise pass ACKs to and fro for ever), but data
    // that it lets out goes now. Data is acknowledged as tcp_take_data
    // decided (at once, or at the end of the poll pass), and at once when
    // ours was acknowledged, so that what waits to be sent goes out with it.
    bool answer = tcp_segment_has_data(segment) || (segment.flags & TCP_FLAG_FIN) != 0 ||
                  seq_offset < 0;
    if (answer) {
        if (acked_low > 0 || socket->ack_owed == TCP_ACK_AT_ONCE) {
            tcp_output(socket, TCP_SITE_ACK_NOW);
        } else if (socket->ack_owed == 0) {
            // A FIN or a repeat without data of its own.
            if (segment.tcp_length > socket->conn_mss / 2)
                tcp_output(socket, TCP_SITE_ACK_NOW);
            else
                tcp_output_soon(socket);
        }
        // Otherwise the end of the poll pass acknowledges the data.
    } else if (tcp_has_unsent_data(socket)) {
        if (acked_low > 0)
            tcp_output(socket, TCP_SITE_ACK_NOW);
        else
            tcp_output_soon(socket);
    }
    if (socket->state == TCP_ESTCLOSE) tcp_sock_close(socket);
}

void tcp_finwt1_input(TcpSocket* socket, const TcpSegment& segment) {
    int32_t acked = static_cast<int32_t>(segment.ack - socket->snd_una);
    if (tcp_take_ack(socket, acked) && (acked == 0 || socket->tx_sent < 0)) socket->tx_sent = 0;
    tcp_take_data(socket, segment.tcp, segment.tcp_length);
    bool fin_taken = (segment.flags & TCP_FLAG_FIN) && tcp_fin_is_next(socket, segment);
    bool ours_acked = segment.ack >= socket->snd_una + 1;
    if (ours_acked && (fin_taken || (segment.seq == socket->rcv_nxt && !tcp_segment_has_data(segment)))) {
        // Our FIN is acknowledged; one number is counted for the peer's. As
        // above, data that was not stored does not end the connection.
        socket->snd_una += 1;
        socket->rcv_nxt += 1;
        socket->send_flags = TCP_FLAG_ACK;
        tcp_output(socket, TCP_SITE_FINWT1_ACK);
        socket->unhappy = 0;
        socket->state_deadline = deadline_secs(2);
        socket->state = TCP_CLOSED;
    } else if (fin_taken) {
        // The peer's FIN crossed ours: take it and acknowledge it (our FIN
        // goes again with it); the acknowledgement of ours then ends the
        // connection as in LASTACK.
        socket->rcv_nxt += 1;
        socket->state = TCP_CLOSING;
        tcp_output(socket, TCP_SITE_FINWT1_ACK);
        socket->unhappy = 1;
    } else if (tcp_segment_has_data(segment)) {
        // Data arriving while our FIN waits is acknowledged at once. Nothing
        // else would answer it here, and the peer would resend the same
        // segment until it gave up.
        tcp_output(socket, TCP_SITE_ACK_NOW);
    }
    tcp_closing_step(socket);
}

void tcp_lastack_input(TcpSocket* socket, const TcpSegment& segment) {
    if (segment.flags & TCP_FLAG_FIN) {
        socket->send_flags = TCP_FLAG_FIN | TCP_FLAG_ACK;
        tcp_output(socket, TCP_SITE_LASTACK_FIN);
        socket->unhappy = 1;
        return;
    }
    if (segment.ack == socket->snd_una + 1 && segment.seq == socket->rcv_nxt) {
        socket->state = TCP_CLOSED;
        socket->unhappy = 0;
        return;
    }
    tcp_closing_step(socket);
}

}  // namespace

void tcp_state_input(TcpSocket* socket, const TcpSegment& segment) {
    switch (socket->state) {
    case TCP_LISTEN:
        tcp_listen_input(socket, segment);
        break;
    case TCP_SYNSENT:
        tcp_synsent_input(socket, segment);
        break;
    case TCP_SYNREC:
        tcp_synrec_input(socket, segment);
        break;
    case TCP_ESTAB:
    case TCP_ESTCLOSE:
    case TCP_CLOSWT:
        tcp_established_input(socket, segment);
        break;
    case TCP_FINWT1:
        tcp_finwt1_input(socket, segment);
        break;
    case TCP_CLOSING:
    case TCP_LASTACK:
        tcp_lastack_input(socket, segment);
        break;
    default:
        tcp_closing_step(socket);
        break;
    }
}
