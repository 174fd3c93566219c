// Builders and parsers for the frames that tests exchange with the stack.
// Addresses and ports are given in host order; the builders write network
// order and correct checksums unless told otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Mac {
    uint8_t b[6];
};

constexpr Mac STACK_MAC = {{0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}};  // the fake driver's default
constexpr Mac PEER_MAC = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr Mac BROADCAST_MAC = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// 198.51.100.x helpers (host order).
constexpr uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

uint16_t internet_checksum(const uint8_t* data, size_t length, uint32_t initial = 0);

void put16(Bytes& bytes, size_t offset, uint16_t value);  // network order
void put32(Bytes& bytes, size_t offset, uint32_t value);
uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);

// Ethernet frame: destination, source, type (0x0800, 0x0806), payload.
Bytes eth_frame(const Mac& destination, const Mac& source, uint16_t type, const Bytes& payload);

struct IpOptions {
    uint8_t ttl = 64;
    uint16_t ident = 1;
    uint8_t tos = 0;
    Bytes options;                // IP options (a multiple of 4 bytes)
    int total_length = -1;        // override the total length field
    uint16_t fragment = 0;        // the flags and fragment offset field
    bool bad_checksum = false;
};
Bytes ip_datagram(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& payload,
                  const IpOptions& options = IpOptions{});

struct UdpOptions {
    bool checksum = true;         // false: checksum field 0
    bool bad_checksum = false;
    int length = -1;              // override the UDP length field
};
Bytes udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port,
                   uint16_t destination_port, const Bytes& payload,
                   const UdpOptions& options = UdpOptions{}, const IpOptions& ip = IpOptions{});

struct TcpOptions {
    uint16_t window = 8192;
    Bytes options;                // TCP options (padded to 4 bytes by the builder)
    bool bad_checksum = false;
    int data_offset_words = -1;   // override the data offset field
};
Bytes tcp_segment(uint32_t source, uint32_t destination, uint16_t source_port,
                  uint16_t destination_port, uint32_t seq, uint32_t ack, uint8_t flags,
                  const Bytes& payload, const TcpOptions& options = TcpOptions{},
                  const IpOptions& ip = IpOptions{});

Bytes arp_packet(uint16_t operation, const Mac& sender_hw, uint32_t sender_ip,
                 const Mac& target_hw, uint32_t target_ip);

// ICMP message (type, code, the 4 bytes after the checksum, data), checksummed.
Bytes icmp_message(uint8_t type, uint8_t code, uint32_t rest, const Bytes& data);

Bytes text_bytes(const std::string& text);

// A frame as the stack sent it, taken apart.
struct ParsedFrame {
    bool ok = false;
    Mac destination{}, source{};
    uint16_t type = 0;
    Bytes payload;                // everything after the link header
    // IP (when type is 0x0800)
    uint8_t ip_header_length = 0, tos = 0, ttl = 0, protocol = 0;
    uint16_t total_length = 0, ident = 0, fragment = 0;
    uint32_t ip_source = 0, ip_destination = 0;
    bool ip_checksum_ok = false;
    Bytes ip_payload;             // total_length - header length bytes
    // UDP / TCP
    uint16_t source_port = 0, destination_port = 0;
    bool transport_checksum_ok = false;
    uint16_t udp_length = 0, udp_checksum = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0, data_offset = 0;
    uint16_t window = 0;
    Bytes tcp_options;
    Bytes data;                   // UDP or TCP payload
    // ARP
    uint16_t arp_operation = 0;
    Mac arp_sender_hw{}, arp_target_hw{};
    uint32_t arp_sender_ip = 0, arp_target_ip = 0;
    // ICMP
    uint8_t icmp_type = 0, icmp_code = 0;
};
// link_header 14 for Ethernet frames, 0 for SLIP.
ParsedFrame parse_frame(const Bytes& frame, int link_header = 14);
