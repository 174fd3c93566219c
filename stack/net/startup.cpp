// Bringing the stack up and down.
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "net/net_internal.h"

NetState net_state;

// Brings the stack up in a fixed order: tables and link, the exit handler,
// the Ctrl-Break handler, the configuration file, then BOOTP when the file
// asks for it or is missing. A BOOTP failure ends the program with status 3
// through the normal exit, so that the exit list shuts the stack down.
void net_startup() {
    stack_init();
    std::atexit(stack_exit_handler);  // a full exit list is not reported
    install_break_handler(0x10);
    if (config_read(nullptr) != 0) {
        use_bootp = 1;
        console_text("Configuring through BOOTP");
    }
    if (use_bootp == 1 && bootp_configure() != 0) {
        console_text("BOOTP failed\n\r");
        if (bootp_failure_tolerated == 0) std::exit(3);
    }
}

// One-time initialisation; does nothing while the stack is already started
// (the hooks between the layers are installed in any case). The pcap trace
// named in the environment starts right after the link, so that it holds
// every frame of the run.
void stack_init() {
    net_install_hooks();
    if (stack_started == 1) return;
    stack_started = 1;

    link_start();  // ends the program with status 1 when there is no driver
    trace_pcap_from_environment();
    tcp_isn_start();

    gateway_count = 0;
    nameserver_count = 0;
    cookie_server_count = 0;
    if (hostname != nullptr) hostname[0] = '\0';

    // A provisional address until the configuration or BOOTP sets one: the
    // last four bytes of the station address, in memory order.
    if (my_ip == 0) std::memcpy(&my_ip, &my_hw_addr.bytes[2], sizeof my_ip);

    frame_release(nullptr);  // every receive slot free
}

// Aborts every TCP connection (each abort sends a reset and unlinks the
// socket) and releases the packet driver. UDP sockets are left alone.
void net_shutdown() {
    while (tcp_sockets != nullptr) {
        TcpSocket* first = tcp_sockets;
        tcp_sock_abort(first);
        // The abort unlinks the socket; should it ever fail to, take it off
        // here so that shutdown cannot loop for ever on the way out.
        if (tcp_sockets == first) tcp_sockets = static_cast<TcpSocket*>(first->next);
    }
    link_stop();
    stack_started = 0;
}

// Registered with the exit list by net_startup.
void stack_exit_handler() {
    net_shutdown();
}

// Back to the values the program is loaded with (for tests).
void stack_reset() {
    net_state = NetState{};
}
