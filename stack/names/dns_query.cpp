// Asking one nameserver: building and sending the query, and waiting for a
// reply with growing time-outs.
#include <cstring>

#include "names/dns_internal.h"

namespace {

// Takes the reply that the socket's handler kept (dns_take_datagram);
// whatever lies beyond the buffer goes with it.
int take_matching_reply(DnsExchange& exchange) {
    int got = sock_read_some(&exchange.socket, exchange.buffer, DNS_BUFFER_SIZE);
    exchange.socket.rx_len = 0;
    if (got <= 0) return 0;
    if (!dns_reply_matches(exchange.buffer, got, exchange.query, exchange.query_length)) return 0;
    return got;
}

// One try's wait. Returns the length of an acceptable reply in the buffer,
// or 0 when the try's time ran out, the resolution's deadline passed or a
// Ctrl-Break came.
int wait_for_reply(DnsExchange& exchange) {
    for (;;) {
        host_key_status();  // lets a pending Ctrl-Break reach break_handler
        net_poll(&exchange.socket);
        // Remembered, because an address resolution inside a later try
        // clears break_seen on its way out.
        if (break_seen || deadline_passed(exchange.overall_deadline)) exchange.cut_short = true;
        if (exchange.cut_short || sock_deadline_passed(&exchange.socket)) return 0;
        if (sock_bytes_ready(&exchange.socket) > 0) {
            int got = take_matching_reply(exchange);
            if (got > 0) return got;
        }
    }
}

}  // namespace

int dns_take_datagram(SockCommon* socket, uint8_t* data, int16_t length, const PseudoHeader*,
                      const uint8_t*) {
    if (socket == nullptr || socket->rx_len > 0 || length <= 0) return 0;
    auto* exchange = reinterpret_cast<DnsExchange*>(static_cast<UdpSocket*>(socket));
    if (!dns_reply_matches(data, length, exchange->query, exchange->query_length)) return 0;
    int16_t count = length < socket->rx_capacity ? length : socket->rx_capacity;
    std::memcpy(socket->rx_data, data, static_cast<size_t>(count));
    socket->rx_len = count;
    return count;
}

int dns_send_query(DnsExchange& exchange, const char* name, IpAddr nameserver, uint16_t query_id) {
    uint8_t* buffer = exchange.buffer;
    exchange.query_length = 0;
    int n = dns_encode_name(buffer + 12, name);
    if (n < 0) return -1;
    wire_put16(buffer, query_id);
    wire_put16(buffer + 2, DNS_QUERY_FLAGS);
    wire_put16(buffer + 4, 1);           // one question
    wire_put16(buffer + 6, 0);
    wire_put16(buffer + 8, 0);
    wire_put16(buffer + 10, 0);
    wire_put16(buffer + 12 + n, 1);      // QTYPE A
    wire_put16(buffer + 14 + n, 1);      // QCLASS IN
    int length = 16 + n;
    if (!udp_sock_open(&exchange.socket, exchange.source_port, nameserver, DNS_SERVER_PORT,
                       dns_take_datagram))
        return 0;
    std::memcpy(exchange.query, buffer, static_cast<size_t>(length));
    exchange.query_length = static_cast<int16_t>(length);
    sock_write_all(&exchange.socket, buffer, static_cast<int16_t>(length));
    return length;
}

IpAddr dns_query_server(DnsExchange& exchange, const char* name, bool use_suffix,
                        IpAddr nameserver, bool* no_answer) {
    *no_answer = true;

    // Blanks, control characters and bytes with the top bit set in front of
    // the name are not part of it.
    const unsigned char* start = reinterpret_cast<const unsigned char*>(name);
    while (*start != 0 && (*start <= 32 || *start >= 128)) ++start;
    if (*start == 0) return 0;

    char text[DNS_NAME_TEXT_SIZE];
    size_t length = std::strlen(reinterpret_cast<const char*>(start));
    if (length >= sizeof text) {
        // Longer than any name can be: nothing is asked, and the nameserver
        // is not to blame.
        *no_answer = false;
        return 0;
    }
    std::memcpy(text, start, length + 1);
    if (use_suffix) {
        if (length > 0 && text[length - 1] == '.') {
            text[length - 1] = '\0';
        } else if (current_suffix != nullptr) {
            size_t suffix_length = std::strlen(current_suffix);
            if (length + 1 + suffix_length >= sizeof text) {
                *no_answer = false;
                return 0;
            }
            text[length] = '.';
            std::memcpy(text + length + 1, current_suffix, suffix_length + 1);
        }
    }

    // One ID and one port for the whole turn, so that a late reply to an
    // earlier try still counts.
    uint16_t query_id = dns_new_query_id();
    exchange.source_port = dns_new_source_port();
    int reply_length = 0;
    for (uint16_t timeout = 2; timeout <= 16; timeout = static_cast<uint16_t>(timeout * 2)) {
        int sent = dns_send_query(exchange, text, nameserver, query_id);
        if (sent < 0) {
            // The name cannot be written as a valid query (a label over 63
            // characters, an empty label, over 255 bytes): nothing is sent
            // and the nameserver is not marked, so later steps may ask it.
            *no_answer = false;
            break;
        }
        if (sent == 0) continue;  // the nameserver's link address is unknown
        sock_set_deadline(&exchange.socket, timeout);
        reply_length = wait_for_reply(exchange);
        if (reply_length > 0) {
            *no_answer = false;
            break;
        }
    }

    IpAddr result = 0;
    if (reply_length > 0) {
        IpAddr address = 0;
        if (dns_parse_reply(exchange.buffer, reply_length, &address) == 0) result = byte_swap32(address);
    }
    // The end of this nameserver's turn. Closed directly rather than through
    // sock_start_close so that a socket made dead by an ICMP error is taken
    // off the list too: the record lives in the resolving call's frame.
    udp_sock_close(&exchange.socket);
    return result;
}
