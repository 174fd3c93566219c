// The two stack-wide socket lists. Records belong to the program; the open
// routines push them at the head and the close routines unlink them.
#include "core/core.h"
#include "core/core_reset.h"

UdpSocket* udp_sockets = nullptr;
TcpSocket* tcp_sockets = nullptr;

// Copied into yield_hook by the open routines; none until a program sets
// one with sock_set_yield(nullptr, hook).
YieldHook default_yield_hook = nullptr;

// Back to the values the program is loaded with (for tests).
void socket_lists_reset() {
    udp_sockets = nullptr;
    tcp_sockets = nullptr;
    default_yield_hook = nullptr;
}
