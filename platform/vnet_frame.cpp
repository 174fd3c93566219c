// Cutting super-frames and completing checksums (see vnet_frame.h).
#include "vnet_frame.h"

#include <string.h>

namespace {

constexpr size_t ETHER_HEADER = 14;
constexpr uint16_t ETHER_TYPE_IPV4 = 0x0800;
constexpr size_t IP_MIN_HEADER = 20;
constexpr size_t TCP_MIN_HEADER = 20;
constexpr uint8_t IP_PROTOCOL_TCP = 6;
constexpr uint16_t IP_FRAGMENT_BITS = 0x3FFF;  // more-fragments and the offset
constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_CWR = 0x80;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* p, uint32_t value) {
    put16(p, static_cast<uint16_t>(value >> 16));
    put16(p + 2, static_cast<uint16_t>(value));
}

// The ones'-complement sum of length bytes taken as big-endian 16-bit words
// (an odd last byte is the high half of a word), folded, added to sum. The
// bytes are summed eight at a time in host order and the result turned
// round once at the end: the ones'-complement sum does not depend on the
// order of the bytes within the words (RFC 1071). With copy_to, each byte
// read is also stored there, so that a copy costs no second pass.
uint64_t add_words(const uint8_t* p, size_t length, uint64_t sum, uint8_t* copy_to = nullptr) {
    // A carry out of a 64-bit total is worth 1 (2^64 is 1 modulo 2^16 - 1).
    // Two independent totals, so that their additions can run side by side.
    uint64_t even = 0;
    uint64_t odd = 0;
    uint64_t carries = 0;
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        uint64_t first;
        uint64_t second;
        memcpy(&first, p + i, 8);
        memcpy(&second, p + i + 8, 8);
        if (copy_to != nullptr) {
            memcpy(copy_to + i, &first, 8);
            memcpy(copy_to + i + 8, &second, 8);
        }
        even += first;
        carries += even < first;
        odd += second;
        carries += odd < second;
    }
    if (copy_to != nullptr) memcpy(copy_to + i, p + i, length - i);
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        even += word;
        carries += even < word;
    }
    uint64_t wide = (even & 0xFFFFFFFFu) + (even >> 32) + (odd & 0xFFFFFFFFu) + (odd >> 32) + carries;
    for (; i + 2 <= length; i += 2) {
        uint16_t word;
        memcpy(&word, p + i, 2);
        wide += word;
    }
    if (i < length) {
        const uint8_t last[2] = {p[i], 0};
        uint16_t word;
        memcpy(&word, last, 2);
        wide += word;
    }
    while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
    uint8_t bytes[2];
    uint16_t folded = static_cast<uint16_t>(wide);
    memcpy(bytes, &folded, 2);
    return sum + get16(bytes);
}

uint16_t fold(uint64_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

void set_ip_checksum(uint8_t* ip, size_t header_length) {
    put16(ip + 10, 0);
    put16(ip + 10, static_cast<uint16_t>(~fold(add_words(ip, header_length, 0))));
}

// The TCP checksum over the pseudo-header, the header_length bytes of the
// TCP header at tcp and the payload behind it, whose sum is payload_sum
// (the TCP header's length is a multiple of 4, so the payload's words line
// up with the segment's).
void set_tcp_checksum(const uint8_t* ip, uint8_t* tcp, size_t header_length, size_t tcp_length,
                      uint64_t payload_sum) {
    put16(tcp + 16, 0);
    uint64_t sum = add_words(ip + 12, 8, 0);  // source and destination addresses
    sum += IP_PROTOCOL_TCP;
    sum += tcp_length;
    sum = add_words(tcp, header_length, sum);
    put16(tcp + 16, static_cast<uint16_t>(~fold(sum + payload_sum)));
}

// Fills in the plan of a TCP/IPv4 super-frame, or leaves count at 0.
void plan_segments(VnetPlan* plan) {
    const uint8_t* frame = plan->frame;
    size_t length = plan->length;
    if (plan->header.hdr_len > length || plan->header.gso_size == 0) return;
    if (length < ETHER_HEADER + IP_MIN_HEADER || get16(frame + 12) != ETHER_TYPE_IPV4) return;
    const uint8_t* ip = frame + ETHER_HEADER;
    size_t ip_header = size_t{ip[0] & 0x0Fu} * 4;
    if ((ip[0] >> 4) != 4 || ip_header < IP_MIN_HEADER) return;
    if (ip[9] != IP_PROTOCOL_TCP || (get16(ip + 6) & IP_FRAGMENT_BITS) != 0) return;
    size_t ip_total = get16(ip + 2);
    if (ip_total < ip_header + TCP_MIN_HEADER || ETHER_HEADER + ip_total > length) return;
    const uint8_t* tcp = ip + ip_header;
    size_t tcp_header = static_cast<size_t>(tcp[12] >> 4) * 4;
    if (tcp_header < TCP_MIN_HEADER || ip_header + tcp_header >= ip_total) return;  // no payload

    plan->ip_offset = ETHER_HEADER;
    plan->tcp_offset = ETHER_HEADER + ip_header;
    plan->payload_offset = plan->tcp_offset + tcp_header;
    plan->payload_length = ip_total - ip_header - tcp_header;
    plan->segment_size = plan->header.gso_size;
    plan->count = (plan->payload_length + plan->segment_size - 1) / plan->segment_size;
    plan->segmented = true;
}

}  // namespace

VnetHeader vnet_header_read(const uint8_t* data) {
    VnetHeader header;
    header.flags = data[0];
    header.gso_type = data[1];
    memcpy(&header.hdr_len, data + 2, 2);
    memcpy(&header.gso_size, data + 4, 2);
    memcpy(&header.csum_start, data + 6, 2);
    memcpy(&header.csum_offset, data + 8, 2);
    return header;
}

void vnet_header_write(const VnetHeader& header, uint8_t* data) {
    data[0] = header.flags;
    data[1] = header.gso_type;
    memcpy(data + 2, &header.hdr_len, 2);
    memcpy(data + 4, &header.gso_size, 2);
    memcpy(data + 6, &header.csum_start, 2);
    memcpy(data + 8, &header.csum_offset, 2);
}

VnetPlan vnet_plan(const uint8_t* data, size_t length) {
    VnetPlan plan;
    if (length < VNET_HEADER_SIZE) return plan;
    plan.header = vnet_header_read(data);
    plan.frame = data + VNET_HEADER_SIZE;
    plan.length = length - VNET_HEADER_SIZE;
    if (plan.length == 0) return plan;
    uint8_t gso_type = static_cast<uint8_t>(plan.header.gso_type & ~VNET_GSO_ECN);
    if (gso_type == VNET_GSO_TCPV4) {
        plan_segments(&plan);
    } else if (gso_type == VNET_GSO_NONE) {
        if ((plan.header.flags & VNET_FLAG_NEEDS_CSUM) != 0) {
            size_t field = size_t{plan.header.csum_start} + plan.header.csum_offset;
            if (field + 2 > plan.length) return plan;
            plan.finish_checksum = true;
        }
        plan.count = 1;
    }
    return plan;
}

size_t vnet_cut(const VnetPlan& plan, size_t index, uint8_t* out, size_t out_size) {
    if (index >= plan.count) return 0;
    if (!plan.segmented) {
        if (plan.length > out_size) return 0;
        memcpy(out, plan.frame, plan.length);
        if (plan.finish_checksum) {
            // The field holds the pseudo-header's sum; the sum from the
            // start over the rest of the frame, complemented, replaces it.
            // A result of zero is sent as all ones, as the kernel does.
            size_t start = plan.header.csum_start;
            uint16_t sum =
                static_cast<uint16_t>(~fold(add_words(out + start, plan.length - start, 0)));
            put16(out + start + plan.header.csum_offset, sum == 0 ? 0xFFFF : sum);
        }
        return plan.length;
    }

    size_t offset = index * plan.segment_size;
    size_t chunk = plan.payload_length - offset;
    if (chunk > plan.segment_size) chunk = plan.segment_size;
    size_t length = plan.payload_offset + chunk;
    if (length > out_size) return 0;
    memcpy(out, plan.frame, plan.payload_offset);
    uint64_t payload_sum = add_words(plan.frame + plan.payload_offset + offset, chunk, 0,
                                     out + plan.payload_offset);

    uint8_t* ip = out + plan.ip_offset;
    uint8_t* tcp = out + plan.tcp_offset;
    size_t ip_header = plan.tcp_offset - plan.ip_offset;
    put16(ip + 2, static_cast<uint16_t>(length - plan.ip_offset));
    put16(ip + 4, static_cast<uint16_t>(get16(ip + 4) + index));
    set_ip_checksum(ip, ip_header);
    put32(tcp + 4, get32(tcp + 4) + static_cast<uint32_t>(offset));
    if (index + 1 < plan.count) tcp[13] &= static_cast<uint8_t>(~(TCP_FIN | TCP_PSH));
    if (index > 0) tcp[13] &= static_cast<uint8_t>(~TCP_CWR);
    set_tcp_checksum(ip, tcp, plan.payload_offset - plan.tcp_offset, length - plan.tcp_offset,
                     payload_sum);
    return length;
}
