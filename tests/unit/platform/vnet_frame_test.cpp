// Reads from a TAP device with the virtio-net header: super-frames cut into
// segments as a network card would have delivered them, checksums left to
// us completed, and malformed reads dropped without reading past them. Each
// read is copied into a buffer of exactly its size, so that the sanitizer
// build sees any read beyond it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/core.h"
#include "packets.h"
#include "resident_device.h"
#include "tap_vnet.h"
#include "vnet_frame.h"

namespace {

// Every test segment runs from KERNEL port 6001 to STACK port 40000 and acknowledges 777.
constexpr uint32_t KERNEL = ip4(198, 51, 100, 1);
constexpr uint32_t STACK = ip4(198, 51, 100, 2);
constexpr uint32_t SEQ = 0xFFFFF000;  // wraps within the larger cases
constexpr uint16_t IDENT = 0xFFFE;    // so does the identification
// TCP flag bits as they sit in the header's flags byte.
constexpr uint8_t ACK = 0x10, PSH = 0x08, FIN = 0x01, CWR = 0x80, ECE = 0x40;

// Bytes 256 apart always differ: 7 × 256 is a multiple of 256, and the i / 251 term grows by 1 or
// 2 over that span. So a block cut from the wrong offset does not match by chance.
Bytes pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Prefixes the frame with the header in its wire form, as one read from the device would hold it.
Bytes with_header(const VnetHeader& header, const Bytes& frame) {
    Bytes read(VNET_HEADER_SIZE);
    vnet_header_write(header, read.data());
    read.insert(read.end(), frame.begin(), frame.end());
    return read;
}

// An Ethernet, IPv4 and TCP frame with identification IDENT and Don't Fragment set. The options
// follow the 20-byte TCP header.
Bytes tcp_frame(uint8_t flags, const Bytes& payload, const Bytes& tcp_options = {},
                uint32_t seq = SEQ) {
    TcpOptions tcp;
    tcp.options = tcp_options;
    IpOptions ip;
    ip.ident = IDENT;
    ip.fragment = 0x4000;  // don't fragment, as the kernel sends
    return eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                     tcp_segment(KERNEL, STACK, 6001, 40000, seq, 777, flags, payload, tcp, ip));
}

// The frames a read yields, each cut into a buffer of its own.
std::vector<Bytes> cut_all(const Bytes& read) {
    // vnet_plan counts the frames a read yields, and vnet_cut writes frame i and returns its
    // length. A zero length fails the check but still leaves an entry, so the count checks stay
    // meaningful.
    VnetPlan plan = vnet_plan(read.data(), read.size());
    std::vector<Bytes> frames;
    for (size_t i = 0; i < plan.count; ++i) {
        Bytes out(2048);
        size_t length = vnet_cut(plan, i, out.data(), out.size());
        EXPECT_GT(length, 0u) << "frame " << i;
        out.resize(length);
        frames.push_back(out);
    }
    return frames;
}

// The TCP checksum as the stack checks it: the sum over the pseudo-header
// and the segment comes to all ones.
bool stack_accepts_tcp_checksum(const Bytes& frame) {
    // Assumes a 14-byte Ethernet header. The IHL nibble times 4 gives the IP header length. The
    // pseudo-header is source and destination, a zero byte, protocol 6 and the TCP length. A
    // correct checksum makes the sum come to 0xFFFF.
    const uint8_t* ip = frame.data() + 14;
    size_t ip_header = (ip[0] & 0x0Fu) * 4;
    size_t tcp_length = get16(ip + 2) - ip_header;
    Bytes pseudo(ip + 12, ip + 20);
    pseudo.push_back(0);
    pseudo.push_back(6);
    pseudo.push_back(static_cast<uint8_t>(tcp_length >> 8));
    pseudo.push_back(static_cast<uint8_t>(tcp_length));
    pseudo.insert(pseudo.end(), ip + ip_header, ip + ip_header + tcp_length);
    return ones_complement_sum(pseudo.data(), static_cast<uint16_t>(pseudo.size())) == 0xFFFF;
}

struct SegmentCase {
    const char* name;
    size_t payload;
    uint16_t gso_size;
    uint8_t flags;
    uint8_t gso_type;
    Bytes tcp_options;
    size_t segments;
};

// Worked counts: 2996 bytes at 1448 give 1448, 1448 and 100. 5000 at 1000 give five, and the 12
// option bytes are two NOPs and a timestamp. 65495 at 1446 give 45 full segments and a 425-byte
// last. There, IDENT 0xFFFE wraps to 0 at the third segment, and SEQ wraps within the third
// segment too.
const SegmentCase SEGMENT_CASES[] = {
    {"two full segments", 2 * 1448, 1448, ACK | PSH, VNET_GSO_TCPV4, {}, 2},
    {"three, the last short, FIN", 2 * 1448 + 100, 1448, ACK | PSH | FIN, VNET_GSO_TCPV4, {}, 3},
    {"timestamps, smaller segments", 5000, 1000, ACK | PSH, VNET_GSO_TCPV4,
     {1, 1, 8, 10, 0, 0, 0, 5, 0, 0, 0, 9}, 5},
    {"ECN: CWR only on the first", 3000, 1446, ACK | CWR | ECE, VNET_GSO_TCPV4 | VNET_GSO_ECN, {},
     3},
    {"one segment only", 700, 1446, ACK | PSH, VNET_GSO_TCPV4, {}, 1},
    {"the largest datagram", 65535 - 40, 1446, ACK | PSH, VNET_GSO_TCPV4, {}, 46},
};

TEST(VnetFrame, CutsASuperFrameIntoOrdinarySegments) {
    for (const SegmentCase& c : SEGMENT_CASES) {
        SCOPED_TRACE(c.name);
        Bytes payload = pattern(c.payload);
        Bytes super = tcp_frame(c.flags, payload, c.tcp_options);
        VnetHeader header;
        header.flags = VNET_FLAG_NEEDS_CSUM;
        header.gso_type = c.gso_type;
        header.gso_size = c.gso_size;
        header.hdr_len = static_cast<uint16_t>(super.size() < 128 ? super.size() : 128);
        // Offset 34 is 14 Ethernet bytes plus 20 IP bytes, where TCP starts. The checksum sits 16
        // bytes into the TCP header.
        header.csum_start = 34;
        header.csum_offset = 16;
        std::vector<Bytes> frames = cut_all(with_header(header, super));
        ASSERT_EQ(frames.size(), c.segments);

        Bytes joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            ParsedFrame f = parse_frame(frames[i]);
            ASSERT_TRUE(f.ok);
            bool first = i == 0, last = i + 1 == frames.size();
            // Every segment but the last carries gso_size bytes, and the last takes the remainder.
            // For example, 2996 - 2 × 1448 = 100.
            size_t expected = last ? c.payload - i * c.gso_size : c.gso_size;
            EXPECT_EQ(f.data.size(), expected);
            EXPECT_EQ(frames[i].size(), 14 + 20 + 20 + c.tcp_options.size() + expected);
            EXPECT_EQ(0, memcmp(frames[i].data(), super.data(), 14));  // the Ethernet header
            EXPECT_EQ(f.total_length, frames[i].size() - 14);
            // The identification advances by one per segment and wraps at 16 bits: 0xFFFE, 0xFFFF,
            // 0, ...
            EXPECT_EQ(f.ident, static_cast<uint16_t>(IDENT + i));
            EXPECT_EQ(f.fragment, 0x4000);
            EXPECT_TRUE(f.ip_checksum_ok);
            EXPECT_EQ(f.seq, static_cast<uint32_t>(SEQ + i * c.gso_size));
            EXPECT_EQ(f.ack, 777u);
            EXPECT_EQ(f.tcp_options, c.tcp_options);
            uint8_t flags = c.flags;
            // FIN and PSH stay only on the last segment and CWR only on the first. ECE is kept on
            // all of them.
            if (!last) flags &= static_cast<uint8_t>(~(FIN | PSH));
            if (!first) flags &= static_cast<uint8_t>(~CWR);
            EXPECT_EQ(f.flags, flags);
            EXPECT_TRUE(f.transport_checksum_ok);
            EXPECT_TRUE(stack_accepts_tcp_checksum(frames[i]));
            joined.insert(joined.end(), f.data.begin(), f.data.end());
        }
        // Joined in order, the segments give back the payload exactly, with nothing lost or
        // repeated.
        EXPECT_EQ(joined, payload);
    }
}

// A frame whose checksum field holds only the pseudo-header's sum, as the
// kernel hands it over when the checksum is left to the device.
Bytes partial_checksum(Bytes frame, size_t field) {
    // Sums source and destination as 16-bit words, plus the protocol and the transport length. The
    // length is the total length minus a 20-byte IP header. The sum is folded to 16 bits and
    // stored uncomplemented at `field`.
    const uint8_t* ip = frame.data() + 14;
    size_t length = get16(ip + 2) - 20;
    uint32_t sum =
        get16(ip + 12) + get16(ip + 14) + get16(ip + 16) + get16(ip + 18) + ip[9] + length;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    put16(frame, field, static_cast<uint16_t>(sum));
    return frame;
}

TEST(VnetFrame, CompletesTheChecksumOfASingleFrame) {
    // An odd length exercises the summing of a trailing single byte.
    Bytes tcp = tcp_frame(ACK | PSH, pattern(301));  // an odd length
    Bytes udp = eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                          udp_datagram(KERNEL, STACK, 53, 40001, pattern(77)));
    struct Case {
        const char* name;
        Bytes frame;
        uint16_t csum_offset;
    } cases[] = {{"TCP", tcp, 16}, {"UDP", udp, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VnetHeader header;
        header.flags = VNET_FLAG_NEEDS_CSUM;
        header.csum_start = 34;
        header.csum_offset = c.csum_offset;
        Bytes partial = partial_checksum(c.frame, 34 + c.csum_offset);
        // A partial frame equal to the full one would let the case pass with no completion done.
        ASSERT_NE(partial, c.frame);
        std::vector<Bytes> frames = cut_all(with_header(header, partial));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.frame);
    }
    // Without the flag the frame is handed on as it came.
    Bytes partial = partial_checksum(tcp, 50);
    // A default header has no flags, so no checksum is asked for.
    std::vector<Bytes> frames = cut_all(with_header(VnetHeader{}, partial));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], partial);
}

TEST(VnetFrame, ASegmentThatDoesNotFitIsNotWritten) {
    VnetHeader header;
    header.gso_type = VNET_GSO_TCPV4;
    header.gso_size = 1000;
    Bytes read = with_header(header, tcp_frame(ACK, pattern(1500)));
    VnetPlan plan = vnet_plan(read.data(), read.size());
    // 1500 bytes at gso_size 1000 give two segments. The first is 14 + 40 + 1000 = 1054 bytes.
    ASSERT_EQ(plan.count, 2u);
    Bytes out(14 + 40 + 1000);
    // One byte too little room returns 0 rather than a truncated segment.
    EXPECT_EQ(vnet_cut(plan, 0, out.data(), out.size() - 1), 0u);
    EXPECT_EQ(vnet_cut(plan, 0, out.data(), out.size()), out.size());
    EXPECT_EQ(vnet_cut(plan, 2, out.data(), out.size()), 0u);  // no such segment
}

struct DropCase {
    const char* name;
    Bytes read;
};

Bytes gso_read(const Bytes& frame, uint16_t gso_size = 1000, uint8_t gso_type = VNET_GSO_TCPV4,
               uint16_t hdr_len = 54) {
    VnetHeader header;
    header.gso_type = gso_type;
    header.gso_size = gso_size;
    header.hdr_len = hdr_len;
    return with_header(header, frame);
}

Bytes changed(Bytes frame, size_t offset, uint8_t value) {
    frame[offset] = value;
    return frame;
}

std::vector<DropCase> drop_cases() {
    // Each read breaks one rule. Offset 12 is the Ethernet type's high byte, and byte 14 holds the
    // IP version and IHL. 0x65 is version 6, and 0x44 gives a 16-byte IP header. Byte 23 is the
    // protocol, with 17 for UDP. 0x20 at byte 20 marks more fragments. 0xFF at byte 16 pushes the
    // total length to at least 0xFF00, while bytes 16 and 17 set to 0 and 30 make it 30. A data
    // offset byte of 0xF0 means 60 bytes, and 0x40 means 16.
    Bytes good = tcp_frame(ACK, pattern(3000));
    VnetHeader needs_csum;
    needs_csum.flags = VNET_FLAG_NEEDS_CSUM;
    needs_csum.csum_start = 34;
    needs_csum.csum_offset = 16;
    Bytes small = tcp_frame(ACK, {});
    VnetHeader beyond = needs_csum;
    // csum_start at the last byte with offset 0 puts the two-byte field half outside the frame.
    beyond.csum_start = static_cast<uint16_t>(small.size() - 1);
    beyond.csum_offset = 0;
    VnetHeader far = needs_csum;
    far.csum_start = 0xFFF0;
    far.csum_offset = 0xFFF0;
    return {
        {"shorter than the header", Bytes(5, 0)},
        {"the header alone", Bytes(VNET_HEADER_SIZE, 0)},
        {"gso_size 0", gso_read(good, 0)},
        {"hdr_len beyond the frame", gso_read(good, 1000, VNET_GSO_TCPV4, 60000)},
        {"UDP segmentation", gso_read(good, 1000, 3)},
        {"TCP over IPv6", gso_read(good, 1000, 4)},
        {"an unknown type", gso_read(good, 1000, 0x42)},
        {"not IPv4", gso_read(changed(good, 12, 0x86))},
        {"IP version 6 in an IPv4 frame", gso_read(changed(good, 14, 0x65))},
        {"IP header length 16", gso_read(changed(good, 14, 0x44))},
        {"IP header longer than the frame", gso_read(Bytes(good.begin(), good.begin() + 40))},
        {"UDP in the IP header", gso_read(changed(good, 14 + 9, 17))},
        {"a fragment", gso_read(changed(good, 14 + 6, 0x20))},
        {"total length beyond the frame", gso_read(changed(good, 14 + 2, 0xFF))},
        {"total length shorter than the headers", gso_read(changed(changed(good, 16, 0), 17, 30))},
        {"TCP header beyond the total length",
         gso_read(changed(tcp_frame(ACK, pattern(10)), 14 + 20 + 12, 0xF0))},
        {"TCP data offset 4", gso_read(changed(good, 14 + 20 + 12, 0x40))},
        {"no payload", gso_read(small)},
        {"only Ethernet", gso_read(Bytes(good.begin(), good.begin() + 14))},
        {"checksum field past the end", with_header(beyond, small)},
        {"checksum start far out", with_header(far, small)},
    };
}

TEST(VnetFrame, MalformedReadsYieldNothing) {
    for (const DropCase& c : drop_cases()) {
        SCOPED_TRACE(c.name);
        VnetPlan plan = vnet_plan(c.read.data(), c.read.size());
        EXPECT_EQ(plan.count, 0u);
        // The buffer is larger than any frame, so a 0 can only mean the plan holds nothing.
        Bytes out(70000);
        EXPECT_EQ(vnet_cut(plan, 0, out.data(), out.size()), 0u);
    }
}

// The device side, over a datagram socket pair standing in for the TAP
// descriptor: each read hands on one segment of the super-frame taken
// last, then reads anew; what is written carries an empty header.
TEST(TapVnet, HandsOnOneSegmentPerReadThenReadsTheDevice) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Non-blocking, so that the sixth read returns DEVICE_NO_FRAME instead of waiting.
    ASSERT_EQ(fcntl(pair[1], F_SETFL, O_NONBLOCK), 0);
    Bytes super = gso_read(tcp_frame(ACK | PSH, pattern(2500)), 1000);
    Bytes plain = with_header(VnetHeader{}, tcp_frame(ACK, {}, {}, 5));
    Bytes bad = gso_read(tcp_frame(ACK, pattern(10)), 0);
    for (const Bytes* read : {&super, &bad, &plain})
        ASSERT_EQ(write(pair[0], read->data(), read->size()), static_cast<ssize_t>(read->size()));

    uint8_t buffer[65536];
    std::vector<long> lengths;
    for (int i = 0; i < 6; ++i)
        lengths.push_back(tap_vnet_read_frame(pair[1], buffer, sizeof buffer));
    // The super-frame gives 1000, 1000 and 500 payload bytes over three reads. The bad read, with
    // gso_size 0, is skipped as a whole. The plain read gives its 54-byte frame. Then the socket
    // is empty.
    EXPECT_EQ(lengths, (std::vector<long>{54 + 1000, 54 + 1000, 54 + 500, DEVICE_SKIP_FRAME, 54,
                                          DEVICE_NO_FRAME}));
    // The buffer still holds the last frame handed on, the plain one with sequence number 5.
    EXPECT_EQ(parse_frame(Bytes(buffer, buffer + 54)).seq, 5u);

    Bytes frame = tcp_frame(ACK, pattern(20));
    ASSERT_TRUE(tap_vnet_write_frame(pair[1], frame.data(), frame.size()));
    Bytes written(4096);
    ssize_t got = read(pair[0], written.data(), written.size());
    ASSERT_EQ(got, static_cast<ssize_t>(VNET_HEADER_SIZE + frame.size()));
    // Writing prepends a VNET_HEADER_SIZE header of all zero bytes and leaves the frame after it
    // untouched.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + VNET_HEADER_SIZE),
              Bytes(VNET_HEADER_SIZE, 0));
    EXPECT_EQ(Bytes(written.begin() + VNET_HEADER_SIZE, written.begin() + got), frame);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
