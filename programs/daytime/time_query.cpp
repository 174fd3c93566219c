// The TIME query: connect to port 37, wait for the four bytes, start the
// close and hand back the count of seconds since 1900.
#include <cstdio>

#include "daytime.h"
#include "host.h"

namespace {

// Static rather than local: the connection is still closing, and so still on
// the stack's socket list, after get_time has returned.
TcpSocket time_socket;

}  // namespace

uint32_t get_time(IpAddr server, bool quiet) {
    SockCommon* socket = &time_socket;
    if (!tcp_sock_connect(&time_socket, 0, server, TIME_PORT, nullptr)) {
        printf("Sorry, unable to connect to that machine right now!\n");
        return 0;
    }
    if (!quiet) printf("waiting...\r");
    fflush(stdout);

    int status = WAIT_DONE;
    sock_wait_connected(socket, static_cast<uint16_t>(sock_delay), nullptr, &status);
    if (status != WAIT_DONE) {
        printf(quiet ? "Connection timed out!" : "\nConnection timed out!");
        return 0;
    }
    if (!quiet) printf("connected \n");
    fflush(stdout);

    // No time limit of its own: the server's four bytes, its close or a
    // Ctrl-Break end the loop.
    for (;;) {
        host_key_status();  // a pending Ctrl-Break reaches the break handler here
        if (!net_poll(socket)) return 0;
        int ready = sock_bytes_ready(socket);
        // Once the server has closed its side, no more bytes come: fewer
        // than four are a failure now, not when the connection times out.
        if (ready < 4 && time_socket.state >= TCP_CLOSWT) {
            sock_start_close(socket);
            return 0;
        }
        if (ready >= 4) {
            uint8_t bytes[4];
            if (sock_read_all(socket, bytes, 4) < 4) return 0;
            sock_start_close(socket);
            return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                   static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
        }
    }
}
