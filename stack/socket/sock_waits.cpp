// The three waits (connected, readable, finished) and the socket's own
// deadline. Each pass tests the condition before polling, the socket's
// death before the time limit, and only then runs the caller's check
// function and the yield hook. The keyboard-status call in every pass is
// where a pending Ctrl-Break reaches break_handler.
#include "socket/socket_internal.h"

namespace {

int sock_wait_result(int result, int* status) {
    if (status != nullptr) *status = result;
    return result;
}

// The end of every pass: the caller's check function, whose non-zero result
// ends the wait (returned in *result, with true), then the yield hook.
bool sock_wait_pass_end(SockCommon* socket, WaitCheck check, int* result) {
    if (check != nullptr) {
        *result = check(socket);
        if (*result != 0) return true;
    }
    sock_call_yield(socket);
    return false;
}

}  // namespace

void sock_set_deadline(SockCommon* socket, uint16_t seconds) {
    socket->user_deadline = seconds != 0 ? deadline_secs(seconds) : 0;
}

int sock_deadline_passed(SockCommon* socket) {
    if (socket->user_deadline == 0) return 0;
    return deadline_passed(socket->user_deadline);
}

int tcp_past_handshake(TcpSocket* socket) {
    return socket->state >= TCP_ESTAB ? 1 : 0;
}

int sock_wait_connected(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {
    sock_set_deadline(socket, seconds);
    for (;;) {
        if (sock_is_tcp(socket) && tcp_past_handshake(sock_as_tcp(socket)))
            return sock_wait_result(WAIT_DONE, status);
        host_key_status();
        if (net_poll(socket) == 0) {
            if (socket->error_text == nullptr) socket->error_text = "Host refused connection";
            return sock_wait_result(WAIT_FAILED, status);
        }
        if (sock_deadline_passed(socket)) {
            socket->error_text = "Open timed out";
            sock_start_close(socket);
            return sock_wait_result(WAIT_FAILED, status);
        }
        if (int result = 0; sock_wait_pass_end(socket, check, &result))
            return sock_wait_result(result, status);
        if (sock_is_udp(socket)) return sock_wait_result(WAIT_DONE, status);
    }
}

int sock_wait_readable(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {
    sock_set_deadline(socket, seconds);
    sock_push(socket);
    for (;;) {
        if (sock_bytes_ready(socket) != 0) return sock_wait_result(WAIT_DONE, status);
        host_key_status();
        if (net_poll(socket) == 0) return sock_wait_result(WAIT_CLOSED, status);
        if (sock_deadline_passed(socket)) {
            socket->error_text = "Connection timed out";
            sock_start_close(socket);
            return sock_wait_result(WAIT_FAILED, status);
        }
        if (int result = 0; sock_wait_pass_end(socket, check, &result))
            return sock_wait_result(result, status);
    }
}

int sock_wait_finished(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {
    sock_set_deadline(socket, seconds);
    // Only a TCP connection has a close to wait for; the caller's status
    // is left as it was.
    if (!sock_is_tcp(socket)) return WAIT_CLOSED;
    for (;;) {
        // net_poll retires a closed connection only once nothing waits to
        // be read, so whatever arrives is thrown away.
        socket->rx_len = 0;
        host_key_status();
        if (net_poll(socket) == 0) return sock_wait_result(WAIT_CLOSED, status);
        if (sock_deadline_passed(socket)) {
            socket->error_text = "Connection timed out";
            sock_kill(socket);
            return sock_wait_result(WAIT_FAILED, status);
        }
        if (int result = 0; sock_wait_pass_end(socket, check, &result))
            return sock_wait_result(result, status);
    }
}
