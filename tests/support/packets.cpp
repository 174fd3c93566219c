/*
 * Builds the frames tests send, layer by layer, and takes the stack's frames apart again. Each
 * builder writes its header in network order with put16/put32 and appends its payload.
 * udp_datagram and tcp_segment checksum over a pseudo header and then wrap the result with
 * ip_datagram, and eth_frame can wrap any of them. parse_frame reverses this into a ParsedFrame
 * and returns early, with ok still false, when a length does not fit.
 */
#include "packets.h"

#include <cstring>

// Sums big-endian 16-bit words on top of `initial`, pads an odd last byte with a zero low byte,
// folds carries and complements. For example, bytes 12 34 56 sum to 0x1234 + 0x5600 = 0x6834,
// which gives 0x97CB. Over data that already holds its correct checksum the result is 0, which is
// what parse_frame tests for.
uint16_t internet_checksum(const uint8_t* data, size_t length, uint32_t initial) {
    uint32_t sum = initial;
    for (size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (length & 1) sum += data[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void put16(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

void put32(Bytes& bytes, size_t offset, uint32_t value) {
    put16(bytes, offset, static_cast<uint16_t>(value >> 16));
    put16(bytes, offset + 2, static_cast<uint16_t>(value));
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) { return (uint32_t(get16(p)) << 16) | get16(p + 2); }

Bytes eth_frame(const Mac& destination, const Mac& source, uint16_t type, const Bytes& payload) {
    Bytes frame(14);
    std::memcpy(frame.data(), destination.b, 6);
    std::memcpy(frame.data() + 6, source.b, 6);
    put16(frame, 12, type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes ip_datagram(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& payload,
                  const IpOptions& options) {
    size_t header = 20 + options.options.size();
    Bytes d(header);
    // Version 4 goes in the high nibble and the header length in 32-bit words in the low nibble,
    // so 4 option bytes give 0x46. Options that are not a multiple of 4 are cut by the division.
    d[0] = static_cast<uint8_t>(0x40 | (header / 4));
    d[1] = options.tos;
    // A negative override means the true length; any other value is written as given, even a false
    // one.
    put16(d, 2, static_cast<uint16_t>(options.total_length >= 0 ? options.total_length
                                                                 : header + payload.size()));
    put16(d, 4, options.ident);
    put16(d, 6, options.fragment);
    d[8] = options.ttl;
    d[9] = protocol;
    put32(d, 12, source);
    put32(d, 16, destination);
    if (!options.options.empty())
        std::memcpy(d.data() + 20, options.options.data(), options.options.size());
    // The checksum field is still zero here because Bytes(header) zero-fills it. bad_checksum
    // flips one bit in each byte, so the sum is wrong but repeatable.
    uint16_t sum = internet_checksum(d.data(), header);
    if (options.bad_checksum) sum ^= 0x0101;
    put16(d, 10, sum);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Gives the pseudo header's unfolded 32-bit sum: both halves of each address, the protocol (its
// zero high byte adds nothing) and the length. internet_checksum folds it later.
static uint32_t pseudo_sum(uint32_t source, uint32_t destination, uint8_t protocol,
                           size_t length) {
    return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
           protocol + static_cast<uint32_t>(length);
}

Bytes udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port,
                   uint16_t destination_port, const Bytes& payload, const UdpOptions& options,
                   const IpOptions& ip) {
    Bytes u(8);
    put16(u, 0, source_port);
    put16(u, 2, destination_port);
    put16(u, 4, static_cast<uint16_t>(options.length >= 0 ? options.length : 8 + payload.size()));
    u.insert(u.end(), payload.begin(), payload.end());
    if (options.checksum) {
        // The pseudo length is read back from the UDP length field, so an overridden length enters
        // the checksum too.
        uint16_t sum = internet_checksum(u.data(), u.size(),
                                         pseudo_sum(source, destination, 17, get16(&u[4])));
        // A computed 0 is sent as 0xFFFF, because 0 in this field means no checksum, and
        // parse_frame accepts it as such.
        if (sum == 0) sum = 0xFFFF;
        if (options.bad_checksum) sum ^= 0x0101;
        put16(u, 6, sum);
    }
    return ip_datagram(source, destination, 17, u, ip);
}

Bytes tcp_segment(uint32_t source, uint32_t destination, uint16_t source_port,
                  uint16_t destination_port, uint32_t seq, uint32_t ack, uint8_t flags,
                  const Bytes& payload, const TcpOptions& options, const IpOptions& ip) {
    Bytes opts = options.options;
    while (opts.size() % 4) opts.push_back(0);
    Bytes t(20);
    put16(t, 0, source_port);
    put16(t, 2, destination_port);
    put32(t, 4, seq);
    put32(t, 8, ack);
    // The default offset is (20 + padded options) / 4, for example 24 bytes give 6. An override
    // may disagree with the bytes actually present.
    int words = options.data_offset_words >= 0 ? options.data_offset_words
                                               : static_cast<int>((20 + opts.size()) / 4);
    t[12] = static_cast<uint8_t>(words << 4);
    t[13] = flags;
    put16(t, 14, options.window);
    t.insert(t.end(), opts.begin(), opts.end());
    t.insert(t.end(), payload.begin(), payload.end());
    // Unlike UDP, the TCP pseudo length is the real segment size.
    uint16_t sum = internet_checksum(t.data(), t.size(), pseudo_sum(source, destination, 6, t.size()));
    if (options.bad_checksum) sum ^= 0x0101;
    put16(t, 16, sum);
    return ip_datagram(source, destination, 6, t, ip);
}

Bytes arp_packet(uint16_t operation, const Mac& sender_hw, uint32_t sender_ip,
                 const Mac& target_hw, uint32_t target_ip) {
    Bytes a(28);
    put16(a, 0, 1);
    put16(a, 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    put16(a, 6, operation);
    std::memcpy(&a[8], sender_hw.b, 6);
    put32(a, 14, sender_ip);
    std::memcpy(&a[18], target_hw.b, 6);
    put32(a, 24, target_ip);
    return a;
}

Bytes icmp_message(uint8_t type, uint8_t code, uint32_t rest, const Bytes& data) {
    Bytes m(8);
    m[0] = type;
    m[1] = code;
    put32(m, 4, rest);
    m.insert(m.end(), data.begin(), data.end());
    put16(m, 2, internet_checksum(m.data(), m.size()));
    return m;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

ParsedFrame parse_frame(const Bytes& frame, int link_header) {
    ParsedFrame f;
    // A frame shorter than its link header comes back as a default ParsedFrame with ok false.
    if (frame.size() < static_cast<size_t>(link_header)) return f;
    if (link_header == 14) {
        std::memcpy(f.destination.b, frame.data(), 6);
        std::memcpy(f.source.b, frame.data() + 6, 6);
        f.type = get16(frame.data() + 12);
    } else {
        // With no link header, as on SLIP, every frame is taken as IP.
        f.type = 0x0800;
    }
    f.payload.assign(frame.begin() + link_header, frame.end());
    const Bytes& p = f.payload;
    if (f.type == 0x0806) {
        // A short ARP body leaves ok false, although payload is already filled.
        if (p.size() < 28) return f;
        f.arp_operation = get16(&p[6]);
        std::memcpy(f.arp_sender_hw.b, &p[8], 6);
        f.arp_sender_ip = get32(&p[14]);
        std::memcpy(f.arp_target_hw.b, &p[18], 6);
        f.arp_target_ip = get32(&p[24]);
        f.ok = true;
        return f;
    }
    if (f.type != 0x0800 || p.size() < 20) return f;
    f.ip_header_length = static_cast<uint8_t>((p[0] & 0x0F) * 4);
    f.tos = p[1];
    f.total_length = get16(&p[2]);
    f.ident = get16(&p[4]);
    f.fragment = get16(&p[6]);
    f.ttl = p[8];
    f.protocol = p[9];
    f.ip_source = get32(&p[12]);
    f.ip_destination = get32(&p[16]);
    // This stops before the transport layer when a length is impossible; the IP fields read so far
    // stay set and ok stays false. Bytes past total_length, such as Ethernet padding, are left out
    // of ip_payload.
    if (f.ip_header_length < 20 || f.total_length < f.ip_header_length ||
        f.total_length > p.size())
        return f;
    f.ip_checksum_ok = internet_checksum(p.data(), f.ip_header_length) == 0;
    f.ip_payload.assign(p.begin() + f.ip_header_length, p.begin() + f.total_length);
    const Bytes& t = f.ip_payload;
    // The pseudo length is the IP payload size, not the UDP length field.
    uint32_t pseudo = pseudo_sum(f.ip_source, f.ip_destination, f.protocol, t.size());
    if (f.protocol == 17 && t.size() >= 8) {
        f.source_port = get16(&t[0]);
        f.destination_port = get16(&t[2]);
        f.udp_length = get16(&t[4]);
        f.udp_checksum = get16(&t[6]);
        f.transport_checksum_ok =
            f.udp_checksum == 0 || internet_checksum(t.data(), t.size(), pseudo) == 0;
        f.data.assign(t.begin() + 8, t.end());
    } else if (f.protocol == 6 && t.size() >= 20) {
        f.source_port = get16(&t[0]);
        f.destination_port = get16(&t[2]);
        f.seq = get32(&t[4]);
        f.ack = get32(&t[8]);
        f.data_offset = static_cast<uint8_t>((t[12] >> 4) * 4);
        f.flags = t[13];
        f.window = get16(&t[14]);
        f.transport_checksum_ok = internet_checksum(t.data(), t.size(), pseudo) == 0;
        // An out-of-range data offset leaves tcp_options and data empty, and the frame still
        // counts as ok.
        if (f.data_offset >= 20 && f.data_offset <= t.size()) {
            f.tcp_options.assign(t.begin() + 20, t.begin() + f.data_offset);
            f.data.assign(t.begin() + f.data_offset, t.end());
        }
    } else if (f.protocol == 1 && t.size() >= 8) {
        f.icmp_type = t[0];
        f.icmp_code = t[1];
        f.transport_checksum_ok = internet_checksum(t.data(), t.size()) == 0;
        f.data.assign(t.begin(), t.end());
    }
    // ok is true for any IPv4 datagram with sane lengths, even one with an unknown protocol or a
    // transport header too short to read.
    f.ok = true;
    return f;
}
