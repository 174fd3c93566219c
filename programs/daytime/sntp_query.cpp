// The SNTP query of daytime -n: one request to UDP port 123, then a wait of
// the TIME query's time limit (sock_delay seconds) for a reply that passes
// the checks. Replies that fail them are dropped as strays are, and the
// wait goes on.
#include <time.h>

#include <cstdio>

#include "daytime.h"
#include "host.h"
#include "sntp.h"

namespace {

UdpSocket sntp_socket;

// The exchange in flight: what was sent, and the first usable reply.
struct SntpExchange {
    NtpTimestamp sent;        // the transmit timestamp on the wire
    int64_t sent_nanos = 0;   // T1, the exact Unix time of sending
    int64_t sent_monotonic = 0;  // the monotonic clock then
    SntpVerdict verdict = SntpVerdict::ignored;
    SntpReply reply;
    int64_t received_nanos = 0;  // T4
};

SntpExchange exchange;

int64_t clock_nanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Takes a datagram from the server as it arrives, so that T4 is the time of
// its arrival; keeps the first that passes the checks.
int take_reply(SockCommon*, uint8_t* data, int16_t length, const PseudoHeader*, const uint8_t*) {
    if (exchange.verdict != SntpVerdict::ignored || length <= 0) return 0;
    SntpReply reply;
    SntpVerdict verdict = sntp_check_reply(data, static_cast<size_t>(length), exchange.sent, &reply);
    if (verdict == SntpVerdict::ignored) return 0;
    // T4 on the same footing as T1: the wall clock at sending plus the time
    // gone by since, so that a step of the wall clock meanwhile does not count.
    exchange.received_nanos =
        exchange.sent_nanos + (clock_nanos(CLOCK_MONOTONIC) - exchange.sent_monotonic);
    exchange.reply = reply;
    exchange.verdict = verdict;
    return length;
}

// A source port that an outsider cannot predict, as for DNS queries.
uint16_t random_source_port() {
    for (int draw = 0; draw < 64; ++draw) {
        uint16_t port = 0;
        host_random_bytes(&port, sizeof port);
        if (port >= 1024 && !local_port_in_use(port)) return port;
    }
    return 0;  // the stack picks one
}

}  // namespace

SntpResult get_sntp_time(IpAddr server, bool quiet, int64_t* server_nanos) {
    exchange = SntpExchange{};
    SockCommon* socket = &sntp_socket;
    if (!udp_sock_open(&sntp_socket, random_source_port(), server, NTP_PORT, take_reply)) {
        printf("Sorry, unable to connect to that machine right now!\n");
        return SntpResult::none;
    }
    if (!quiet) printf("waiting...\r");
    fflush(stdout);

    uint32_t random_bits = 0;
    host_random_bytes(&random_bits, sizeof random_bits);
    exchange.sent_monotonic = clock_nanos(CLOCK_MONOTONIC);
    exchange.sent_nanos = clock_nanos(CLOCK_REALTIME);
    exchange.sent = sntp_transmit_stamp(exchange.sent_nanos, random_bits);
    uint8_t request[NTP_PACKET_SIZE];
    sntp_build_request(request, exchange.sent);
    udp_send_datagram(&sntp_socket, request, sizeof request);

    uint32_t deadline = deadline_secs(static_cast<uint16_t>(sock_delay));
    while (exchange.verdict == SntpVerdict::ignored && !deadline_passed(deadline)) {
        host_key_status();  // a pending Ctrl-Break reaches the break handler here
        // A port-unreachable answer kills the socket: nobody serves there.
        if (!net_poll(socket)) break;
    }
    // Closed directly, so that a socket killed by an ICMP error leaves the
    // list too.
    udp_sock_close(&sntp_socket);

    switch (exchange.verdict) {
    case SntpVerdict::kiss:
        // The server asks us to stop asking (RATE) or refuses us (DENY,
        // RSTR): one line, which overwrites "waiting...".
        printf("Kiss-o'-death from that host: %s\n", exchange.reply.kiss_code);
        return SntpResult::kiss;
    case SntpVerdict::time: {
        if (!quiet) printf("connected \n");
        fflush(stdout);
        int64_t offset = sntp_offset_nanos(exchange.sent_nanos, ntp_to_unix_nanos(exchange.reply.receive),
                                           ntp_to_unix_nanos(exchange.reply.transmit),
                                           exchange.received_nanos);
        *server_nanos = exchange.received_nanos + offset;
        return SntpResult::time;
    }
    case SntpVerdict::ignored: break;
    }
    printf(quiet ? "Connection timed out!" : "\nConnection timed out!");
    return SntpResult::none;
}
