// What a program may ask about a socket: connected or not, its kind, its
// state and error texts, whether it is still listed; and starting a close.
#include <string.h>

#include "socket/socket_internal.h"

namespace {

// One text per TCP state number. FINWT2, CLOSING, TIMEWT and CLOSEMSL are
// never entered by this stack; ESTCLOSE still carries data both ways, so it
// reads as established, and the two closing waits share LastAckTmWt.
const char* const state_texts[TCP_CLOSED + 1] = {
    "Listen",       // LISTEN
    "SynSent",      // SYNSENT
    "SynRec",       // SYNREC
    "Established",  // ESTAB
    "Established",  // ESTCLOSE
    "FinWt1",       // FINWT1
    "FinWt2",       // FINWT2
    "ClosWt",       // CLOSWT
    "LastAckTmWt",  // CLOSING
    "LastAckTmWt",  // LASTACK
    "LastAckTmWt",  // TIMEWT
    "LastAckTmWt",  // CLOSEMSL
    "Closed",       // CLOSED
};

constexpr size_t ERROR_TEXT_LIMIT = 80;

}  // namespace

int sock_is_connected(SockCommon* socket) {
    if (sock_is_udp(socket)) return 1;
    if (!sock_is_tcp(socket)) return 0;
    uint16_t state = sock_as_tcp(socket)->state;
    return state == TCP_ESTAB || state == TCP_ESTCLOSE || state == TCP_CLOSWT ? 1 : 0;
}

void sock_start_close(SockCommon* socket) {
    if (sock_is_tcp(socket)) {
        tcp_sock_close(sock_as_tcp(socket));
        net_poll_no_wait(socket);
    } else if (sock_is_udp(socket)) {
        udp_sock_close(sock_as_udp(socket));
    }
}

int sock_active_kind(SockCommon* socket) {
    if (sock_is_tcp(socket) && sock_as_tcp(socket)->state <= TCP_CLOSED) return 2;
    if (sock_is_udp(socket)) return 1;
    return 0;
}

const char* sock_state_text(SockCommon* socket) {
    switch (sock_active_kind(socket)) {
        case 1:
            return "UDP Socket";
        case 2:
            return state_texts[sock_as_tcp(socket)->state];
        default:
            return "Not an active socket";
    }
}

// A text of 80 characters or more is taken as damaged and not shown.
const char* sock_error_text(SockCommon* socket) {
    const char* text = socket->error_text;
    if (text == nullptr || strnlen(text, ERROR_TEXT_LIMIT) >= ERROR_TEXT_LIMIT) return nullptr;
    return text;
}

int tcp_sock_is_listed(TcpSocket* socket) {
    for (SockCommon* entry = tcp_sockets; entry != nullptr; entry = entry->next)
        if (entry == socket) return 1;
    return 0;
}
