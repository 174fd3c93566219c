// probe_tcp: brings the stack up over the packet driver that ZEPNET_PKTDRV
// names (configuration from the directory in ZEPNET_CFG) and carries one TCP
// connection, using the TCP routines and net_poll directly.
//
//   probe_tcp connect IP PORT [ACTION...]
//   probe_tcp listen PORT [ACTION...]
//
// Actions, in any order:
//   send-file FILE     send the whole file
//   recv-file FILE     write everything received to FILE
//   count N            with recv-file: stop receiving after N bytes; the
//                      first N are held in memory and written to FILE
//                      after the transfer, so that the timed phase pays
//                      for the network path, not for the file
//   close-first        we start the orderly close once done (the default
//                      after send-file without recv-file)
//   wait-close         we wait for the peer to close first (the default
//                      whenever recv-file is given)
//   timeout SECONDS    bound on the whole run (default 60)
//   rx-buffer BYTES    lend the connection a receive buffer of BYTES (at
//                      most 32767) instead of its own 2048 bytes
//
// Prints to standard output, one line each:
//   listening PORT                              (listen only, once ready)
//   connect status 0 | connect status -1 error TEXT
//   sent N | received N
//   peer closed                                 (the peer's FIN arrived)
//   closed status 0 error TEXT | closed status -1 error TEXT
//   seconds S cpu-seconds C                     (for the transfer phase)
// Exit status 0 when everything asked for was done, 1 otherwise, 3 usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "host.h"
#include "zepnet.h"

namespace {

TcpSocket connection;
uint8_t lent_buffer[32767];

double wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint32_t parse_address(const char* text) {
    unsigned a, b, c, d;
    if (sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return 0;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

const char* error_of(const TcpSocket& s) {
    return s.error_text != nullptr ? s.error_text : "(none)";
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    fclose(f);
    return true;
}

struct Options {
    bool active = false;
    uint32_t peer = 0;
    uint16_t port = 0;
    const char* send_file = nullptr;
    const char* recv_file = nullptr;
    long long count = -1;
    bool close_first = false;
    bool wait_close = false;
    unsigned timeout = 60;
    int rx_buffer = 0;
};

int usage() {
    fprintf(stderr,
            "usage: probe_tcp connect IP PORT [send-file F] [recv-file F] [count N]\n"
            "                 [close-first|wait-close] [timeout S] [rx-buffer BYTES]\n"
            "       probe_tcp listen PORT [same actions]\n");
    return 3;
}

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    if (argc < 3) return false;
    if (strcmp(argv[1], "connect") == 0 && argc >= 4) {
        o.active = true;
        o.peer = parse_address(argv[2]);
        o.port = static_cast<uint16_t>(atoi(argv[3]));
        if (o.peer == 0) return false;
        i = 4;
    } else if (strcmp(argv[1], "listen") == 0) {
        o.port = static_cast<uint16_t>(atoi(argv[2]));
        i = 3;
    } else {
        return false;
    }
    for (; i < argc; ++i) {
        const char* a = argv[i];
        bool has_value = i + 1 < argc;
        if (strcmp(a, "send-file") == 0 && has_value)
            o.send_file = argv[++i];
        else if (strcmp(a, "recv-file") == 0 && has_value)
            o.recv_file = argv[++i];
        else if (strcmp(a, "count") == 0 && has_value)
            o.count = atoll(argv[++i]);
        else if (strcmp(a, "timeout") == 0 && has_value)
            o.timeout = static_cast<unsigned>(atoi(argv[++i]));
        else if (strcmp(a, "rx-buffer") == 0 && has_value)
            o.rx_buffer = atoi(argv[++i]);
        else if (strcmp(a, "close-first") == 0)
            o.close_first = true;
        else if (strcmp(a, "wait-close") == 0)
            o.wait_close = true;
        else
            return false;
    }
    if (o.port == 0 || (o.close_first && o.wait_close)) return false;
    if (o.rx_buffer < 0 || o.rx_buffer > 32767) return false;
    if (!o.close_first && !o.wait_close) {
        if (o.recv_file != nullptr)
            o.wait_close = true;
        else
            o.close_first = true;
    }
    return true;
}

// The peer's FIN has been taken: we are in CLOSWT (our FIN follows once
// what we queued is out), LASTACK (our FIN is on its way) or already CLOSED.
bool peer_has_closed(const TcpSocket& s) {
    return s.state == TCP_LASTACK || s.state == TCP_CLOSWT ||
           (s.state == TCP_CLOSED && s.error_text != nullptr &&
            strcmp(s.error_text, "Connection closed") == 0);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parse(argc, argv, o)) return usage();

    std::vector<uint8_t> outgoing;
    if (o.send_file != nullptr && !read_file(o.send_file, outgoing)) {
        fprintf(stderr, "probe_tcp: cannot read %s\n", o.send_file);
        return 3;
    }
    FILE* incoming = nullptr;
    if (o.recv_file != nullptr && (incoming = fopen(o.recv_file, "wb")) == nullptr) {
        fprintf(stderr, "probe_tcp: cannot create %s\n", o.recv_file);
        return 3;
    }

    net_startup();
    const double give_up = wall_seconds() + o.timeout;
    auto in_time = [&] { return wall_seconds() < give_up; };

    // ------------------------------------------------------------ open
    if (o.active) {
        if (!tcp_sock_connect(&connection, 0, o.peer, o.port, nullptr)) {
            printf("connect status -1 error no link address for the peer\n");
            return 1;
        }
    } else {
        tcp_sock_listen(&connection, o.port, 0, 0, nullptr, static_cast<uint16_t>(o.timeout));
        printf("listening %u\n", o.port);
    }
    if (o.rx_buffer > 0)
        sock_set_rx_buffer(&connection, lent_buffer, static_cast<int16_t>(o.rx_buffer));
    int alive = 6;
    while (in_time() && (alive = net_poll(&connection)) != 0 && connection.state < TCP_ESTAB) {
    }
    if (alive == 0 || connection.state < TCP_ESTAB) {
        if (alive != 0) {
            connection.error_text = "Open timed out";
            tcp_sock_abort(&connection);
        }
        printf("connect status -1 error %s\n", error_of(connection));
        return 1;
    }
    printf("connect status 0\n");

    // ------------------------------------------------------------ transfer
    const double start_wall = wall_seconds();
    const double start_cpu = cpu_seconds();
    size_t sent = 0;
    long long received = 0;
    bool ok = true;
    bool receiving = incoming != nullptr;
    // Everything the receive buffer holds is taken in one copy, as a
    // program that reads in large blocks would: into the memory that holds
    // the first count bytes (and past those into beyond), or through buffer
    // straight to the file.
    static uint8_t buffer[32767];
    std::vector<uint8_t> held(receiving && o.count > 0 ? static_cast<size_t>(o.count) : 0);
    std::vector<uint8_t> beyond;
    bool peer_closed = false;
    while (in_time()) {
        // Offer what the send buffer can take.
        while (sent < outgoing.size()) {
            size_t left = outgoing.size() - sent;
            int16_t chunk = static_cast<int16_t>(left > 2048 ? 2048 : left);
            int taken = tcp_queue_data(&connection, outgoing.data() + sent, chunk);
            if (taken <= 0) break;
            sent += static_cast<size_t>(taken);
        }
        if (receiving) {
            int n;
            for (;;) {
                size_t at = static_cast<size_t>(received);
                if (at < held.size()) {
                    size_t room = held.size() - at;
                    n = tcp_copy_out(&connection, held.data() + at,
                                     static_cast<int16_t>(room < 32767 ? room : 32767));
                } else if ((n = tcp_copy_out(&connection, buffer, sizeof buffer)) > 0) {
                    if (held.empty())
                        fwrite(buffer, 1, static_cast<size_t>(n), incoming);
                    else
                        beyond.insert(beyond.end(), buffer, buffer + n);
                }
                if (n <= 0) break;
                received += n;
            }
        }
        if (!peer_closed && peer_has_closed(connection)) {
            peer_closed = true;
            printf("peer closed\n");
        }
        bool sending_done = sent == outgoing.size() && connection.tx_len == 0;
        bool receiving_done = !receiving || (o.count >= 0 && received >= o.count) ||
                              (peer_closed && connection.rx_len == 0);
        if (sending_done && receiving_done) break;
        if (net_poll(&connection) == 0) {
            // Dead: take what is left to read, then stop.
            break;
        }
    }
    const double elapsed = wall_seconds() - start_wall;
    const double cpu = cpu_seconds() - start_cpu;
    if (o.send_file != nullptr) {
        printf("sent %zu\n", sent);
        if (sent != outgoing.size() || connection.tx_len != 0) ok = false;
    }
    if (receiving) {
        // The held bytes, then whatever came past them.
        size_t held_bytes = static_cast<size_t>(received) < held.size() ? static_cast<size_t>(received)
                                                                        : held.size();
        fwrite(held.data(), 1, held_bytes, incoming);
        fwrite(beyond.data(), 1, beyond.size(), incoming);
        fclose(incoming);
        printf("received %lld\n", received);
        if (o.count >= 0 && received < o.count) ok = false;
    }
    printf("seconds %.3f cpu-seconds %.3f\n", elapsed, cpu);

    // ------------------------------------------------------------ close
    if (o.close_first) {
        tcp_sock_close(&connection);
    } else {
        while (in_time() && !peer_has_closed(connection) && net_poll(&connection) != 0) {
        }
        if (peer_has_closed(connection) && !peer_closed) printf("peer closed\n");
    }
    while (in_time() && net_poll(&connection) != 0) {
        // Unread data would keep a CLOSED record alive: drain it.
        tcp_copy_out(&connection, buffer, sizeof buffer);
    }
    if (connection.protocol != 0) {
        printf("closed status -1 error %s\n", "close timed out");
        tcp_sock_abort(&connection);
        return 1;
    }
    bool orderly = connection.error_text != nullptr &&
                   (strcmp(connection.error_text, "Connection closed normally") == 0 ||
                    strcmp(connection.error_text, "Connection closed") == 0);
    printf("closed status %d error %s\n", orderly ? 0 : -1, error_of(connection));
    return ok && orderly ? 0 : 1;
}
