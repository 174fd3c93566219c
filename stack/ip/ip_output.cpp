// The one writer of the IP header on every datagram the stack sends.
#include "ip/ip_header.h"

void ip_write_header(uint8_t* ip, const IpHeaderFields& fields) {
    ip[0] = 0x45;  // version 4, five 32-bit words: no options
    ip[IP_TOS] = fields.tos;
    wire_put16(ip + IP_TOTAL_LENGTH, fields.total_length);
    wire_put16(ip + IP_IDENT, fields.ident);
    wire_put16(ip + IP_FRAGMENT, 0);
    ip[IP_TTL] = fields.ttl;
    ip[IP_PROTOCOL] = fields.protocol;
    wire_put32(ip + IP_SOURCE, fields.source);
    wire_put32(ip + IP_DESTINATION, fields.destination);
    ip_store_header_checksum(ip);
}
