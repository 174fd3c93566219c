// Reading and writing IPv4 header fields, and the bounds every input
// routine checks before it trusts a header.
#pragma once

#include <cstdint>
#include <cstring>

#include "ip/ip.h"

constexpr uint16_t IP_MIN_HEADER = 20;
constexpr int IP_TOS = 1;
constexpr int IP_TOTAL_LENGTH = 2;
constexpr int IP_IDENT = 4;
constexpr int IP_FRAGMENT = 6;
// More-fragments flag and the 13-bit fragment offset.
constexpr uint16_t IP_FRAGMENT_MASK = 0x3FFF;
constexpr int IP_TTL = 8;
constexpr int IP_PROTOCOL = 9;
constexpr int IP_CHECKSUM = 10;
constexpr int IP_SOURCE = 12;
constexpr int IP_DESTINATION = 16;


// Header length in bytes, from the low four bits of the first byte.
inline uint16_t ip_header_length(const uint8_t* ip) {
    return static_cast<uint16_t>((ip[0] & 0x0F) * 4);
}

// A datagram's extent as far as it can be trusted: its header length and
// total length, both checked against the bytes actually received.
struct IpExtent {
    uint16_t header_length;
    uint16_t total_length;
};

// True, with the extent filled in, when the header length is at least 20
// and lies within the received bytes, and the total length is at least the
// header length and lies within them too. Bytes received beyond the total
// length (Ethernet padding) are not part of the datagram.
inline bool ip_check_extent(const uint8_t* ip, uint16_t received, IpExtent& extent) {
    if (ip == nullptr || received < IP_MIN_HEADER) return false;
    extent.header_length = ip_header_length(ip);
    extent.total_length = wire_get16(ip + IP_TOTAL_LENGTH);
    return extent.header_length >= IP_MIN_HEADER && extent.header_length <= received &&
           extent.total_length >= extent.header_length && extent.total_length <= received;
}

// What differs between the headers of the datagrams the stack sends; the
// addresses in host order.
struct IpHeaderFields {
    uint16_t total_length;
    uint16_t ident;
    uint8_t tos;
    uint8_t ttl;
    uint8_t protocol;
    IpAddr source;
    IpAddr destination;
};

// Writes a complete 20-byte header at ip: no options, not fragmented, with
// its checksum.
void ip_write_header(uint8_t* ip, const IpHeaderFields& fields);

// Completes a 20-byte header's checksum over the fields already in place.
inline void ip_store_header_checksum(uint8_t* ip) {
    ip[IP_CHECKSUM] = 0;
    ip[IP_CHECKSUM + 1] = 0;
    uint16_t sum = static_cast<uint16_t>(~ones_complement_sum(ip, IP_MIN_HEADER));
    std::memcpy(ip + IP_CHECKSUM, &sum, 2);
}
