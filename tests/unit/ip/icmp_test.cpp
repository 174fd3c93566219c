// ICMP: echo replies, the console reports, the checksum test, and errors
// reaching UDP sockets.
#include <gtest/gtest.h>

#include "../link/link_test_util.h"

namespace {

// A second sender address, distinct from PEER_MAC, so the first echo test can show that the reply
// goes back to the request's Ethernet source.
const Mac OTHER_MAC = {{0x02, 0x66, 0x77, 0x88, 0x99, 0xAA}};

// Wraps an ICMP message in an IP datagram of protocol 1 from PEER_IP, then in a type 0x0800 frame
// to STACK_MAC; destination and source_mac let a case aim at another of the stack's addresses or
// arrive from another station.
Bytes icmp_frame(const Bytes& message, const IpOptions& options = IpOptions{},
                 uint32_t destination = STACK_IP, const Mac& source_mac = PEER_MAC) {
    return eth_frame(STACK_MAC, source_mac, 0x0800,
                     ip_datagram(PEER_IP, destination, 1, message, options));
}

// Byte i is (i * 7 + 3) cut to 8 bits, e.g. 3, 10, 17, and i = 37 gives 262 - 256 = 6, so a reply
// that shifts, drops or repeats a byte no longer matches.
Bytes pattern(size_t n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// The first request carries 4 option bytes and TTL 3 and comes from OTHER_MAC; the second is
// plain. Both replies must come out the same shape, differing only in ident and the echoed word.
TEST(IcmpEcho, RepliesStraightBackWithTtl250AndItsOwnIdent) {
    Harness h;
    h.clear_sent();
    Bytes request = icmp_message(8, 0, 0x12340001, pattern(56));
    IpOptions with_options;
    // The reply must not copy these options: its expected total length is 20 + 8 + 56 = 84, not
    // the request's 88.
    with_options.options = {0x01, 0x01, 0x01, 0x00};  // header of 6 words
    with_options.ttl = 3;
    h.inject(icmp_frame(request, with_options, STACK_IP, OTHER_MAC));
    net_poll(nullptr);
    request[0] = 0;  // what comes back: type 0, all else as sent (checksum aside)
    h.inject(icmp_frame(icmp_message(8, 0, 0x12340002, pattern(56))));
    net_poll(nullptr);

    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const ParsedFrame& r = sent[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(same_mac(r.destination, i == 0 ? OTHER_MAC : PEER_MAC));  // no ARP
        EXPECT_EQ(r.ip_header_length, 20);
        EXPECT_EQ(r.total_length, 20 + 8 + 56);
        EXPECT_EQ(r.ttl, 250);
        EXPECT_EQ(r.protocol, 1);
        // Idents run 0 then 1, and icmp_ident reads 2 at the end, so each reply takes the
        // counter's value and moves it on by one.
        EXPECT_EQ(r.ident, i);
        EXPECT_EQ(r.fragment, 0);
        EXPECT_EQ(r.tos, 0);
        EXPECT_TRUE(r.ip_checksum_ok);
        EXPECT_TRUE(r.transport_checksum_ok);
        EXPECT_EQ(r.ip_source, STACK_IP);
        EXPECT_EQ(r.ip_destination, PEER_IP);
        EXPECT_EQ(r.icmp_type, 0);
        EXPECT_EQ(r.icmp_code, 0);
        // Bytes 4 to 7 of the message hold the value given to icmp_message, 0x12340001 for the
        // first request and 0x12340002 for the second, and come back unchanged.
        EXPECT_EQ(get32(&r.ip_payload[4]), 0x12340001u + i);
        EXPECT_EQ(Bytes(r.ip_payload.begin() + 8, r.ip_payload.end()), pattern(56));
    }
    EXPECT_EQ(icmp_ident, 2);
}

// With multihomes at 1, .3 is one of the stack's own addresses. Requests to the subnet broadcast,
// to .3 and to the limited broadcast are each answered from that very address.
TEST(IcmpEcho, AnswersFromTheAddressItWasSentTo) {
    struct Case {
        uint32_t destination;
        uint8_t code;
    };
    Harness h;
    multihomes = 1;
    for (Case c : {Case{ip4(198, 51, 100, 255), 0}, Case{ip4(198, 51, 100, 3), 9},
                   Case{ip4(255, 255, 255, 255), 0}}) {
        SCOPED_TRACE(c.destination);
        h.clear_sent();
        h.inject(icmp_frame(icmp_message(8, c.code, 7, pattern(5)), IpOptions{}, c.destination));
        net_poll(nullptr);
        auto sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ip_source, c.destination);
        // Code 9 is echoed back as sent rather than reset to 0.
        EXPECT_EQ(sent[0].icmp_code, c.code);
        EXPECT_TRUE(sent[0].transport_checksum_ok);
        // 8 bytes of ICMP header plus the 5 data bytes.
        EXPECT_EQ(sent[0].ip_payload.size(), 13u);
    }
}

TEST(IcmpInput, BadChecksumIsReportedWhateverTheDebugLevel) {
    Harness h;
    h.clear_console();
    h.clear_sent();
    Bytes request = icmp_message(8, 0, 7, pattern(20));
    // Byte 12 lies in the data after the 8-byte ICMP header, so flipping one bit spoils only the
    // checksum.
    request[12] ^= 0x40;
    h.inject(icmp_frame(request));
    net_poll(nullptr);
    EXPECT_EQ(h.console(), "ICMP received with bad checksum\n\r");
    EXPECT_TRUE(h.sent().empty());
}

// A datagram quoting one we sent: our IP header and the first 8 bytes of
// the transport header behind it.
Bytes quoted(uint8_t protocol, uint16_t local_port, uint16_t peer_port,
             uint32_t peer = PEER_IP) {
    // For UDP a real UDP datagram is built so that the quoted 8 bytes hold the two ports; for any
    // other protocol the ports are ignored.
    Bytes datagram = protocol == 17 ? udp_datagram(STACK_IP, peer, local_port, peer_port, pattern(30))
                                    : ip_datagram(STACK_IP, peer, protocol, pattern(30));
    // 20 bytes of IP header plus the 8 transport bytes behind it.
    return Bytes(datagram.begin(), datagram.begin() + 28);
}

// debug is set before the message arrives; console is the exact expected text, empty where nothing
// may be printed.
struct ReportCase {
    const char* name;
    uint8_t type, code;
    int debug;
    const char* console;
};

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class IcmpReport : public testing::TestWithParam<ReportCase> {};

TEST_P(IcmpReport, ShowsTheTextForItsTypeAndCode) {
    const ReportCase& c = GetParam();
    Harness h;
    set_debug_messages(static_cast<int16_t>(c.debug));
    h.clear_console();
    h.clear_sent();
    h.inject(icmp_frame(icmp_message(c.type, c.code, 0, quoted(2, 1, 2))));
    net_poll(nullptr);
    EXPECT_EQ(h.console(), c.console);
    EXPECT_TRUE(h.sent().empty());  // only echo requests are ever answered
}

// Source quench and redirects print only at debug 1 (their quiet cases use 0), the other listed
// types print at debug 0, and unknown codes or types stay silent even at debug 1.
INSTANTIATE_TEST_SUITE_P(
    Types, IcmpReport,
    testing::Values(
        ReportCase{"echo_reply", 0, 0, 1, ""},
        ReportCase{"net_unreachable", 3, 0, 0, "\n\rICMP: Network Unreachable\n\r"},
        ReportCase{"host_unreachable", 3, 1, 0, "\n\rICMP: Host Unreachable\n\r"},
        ReportCase{"protocol_unreachable", 3, 2, 0, "\n\rICMP: Protocol Unreachable\n\r"},
        ReportCase{"port_unreachable", 3, 3, 0, "\n\rICMP: Port Unreachable\n\r"},
        ReportCase{"fragmentation", 3, 4, 0, "\n\rICMP: Fragmentation needed and DF set\n\r"},
        ReportCase{"source_route", 3, 5, 0, "\n\rICMP: Source Route Failed\n\r"},
        ReportCase{"unreachable_code6", 3, 6, 1, ""},
        ReportCase{"quench_quiet", 4, 0, 0, ""},
        ReportCase{"quench_debug", 4, 0, 1, "\n\rICMP: Source Quench\n\r"},
        ReportCase{"redirect_quiet", 5, 1, 0, ""},
        ReportCase{"redirect_net", 5, 0, 1, "\n\rICMP: Redirect for Network\n\r"},
        ReportCase{"redirect_host", 5, 1, 1, "\n\rICMP: Redirect for Host\n\r"},
        ReportCase{"redirect_tos_net", 5, 2, 1, "\n\rICMP: Redirect for TOS and Network\n\r"},
        ReportCase{"redirect_tos_host", 5, 3, 1, "\n\rICMP: Redirect for TOS and Host\n\r"},
        ReportCase{"redirect_code4", 5, 4, 1, ""},
        ReportCase{"ttl_exceeded", 11, 0, 0, "\n\rICMP: TTL exceeded in transit\n\r"},
        ReportCase{"reassembly_exceeded", 11, 1, 0, "\n\rICMP: Frag ReAsm time exceeded\n\r"},
        ReportCase{"time_exceeded_code2", 11, 2, 1, ""},
        ReportCase{"parameter_problem", 12, 0, 0, "\n\rICMP: IP Parameter problem\n\r"},
        ReportCase{"timestamp_request", 13, 0, 0, "\n\rICMP: Timestamp message\n\r"},
        ReportCase{"timestamp_reply", 14, 0, 0, "\n\rICMP: Timestamp reply\n\r"},
        ReportCase{"info_request", 15, 0, 0, "\n\rICMP: Info requested\n\r"},
        ReportCase{"info_reply", 16, 0, 0, "\n\rICMP: Info reply\n\r"},
        ReportCase{"type17", 17, 0, 1, ""},
        ReportCase{"type9", 9, 0, 1, ""}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Only code 3 quoting the socket's own local port 2000 kills it: net_poll then returns 0 and the
// unread length drops to 0. Code 6, or a quote of port 2001, leaves it alone.
TEST(IcmpUnreachable, PortUnreachableMakesTheUdpSocketDead) {
    struct Case {
        uint8_t code;
        uint16_t quoted_local_port;
        uint16_t expect_protocol;
    };
    Harness h;
    learn_mapping(PEER_IP, PEER_MAC);
    for (Case c : {Case{6, 2000, 17}, Case{3, 2001, 17}, Case{3, 2000, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.quoted_local_port);
        UdpSocket socket;
        ASSERT_EQ(udp_sock_open(&socket, 2000, PEER_IP, 9, nullptr), 1);
        // Stands for 5 unread bytes, so the check below shows whether the socket was emptied.
        socket.rx_len = 5;
        h.inject(icmp_frame(icmp_message(3, c.code, 0, quoted(17, c.quoted_local_port, 9))));
        EXPECT_EQ(net_poll(&socket), c.expect_protocol);
        EXPECT_EQ(socket.rx_len, c.expect_protocol ? 5 : 0);
        EXPECT_EQ(udp_sockets, &socket);  // a dead socket stays listed
        EXPECT_EQ(socket.error_text, nullptr);
        udp_sock_close(&socket);
    }
}

// Bad ICMP input, handed straight to icmp_input in blocks of exactly the
// received size: nothing may be read, checksummed or echoed beyond them.
TEST(IcmpInput, NeverReadsBeyondTheDatagram) {
    struct Case {
        const char* name;
        Bytes datagram;
        uint16_t received;
    };
    Bytes echo = ip_datagram(PEER_IP, STACK_IP, 1, icmp_message(8, 0, 1, pattern(40)));
    Bytes claims_more = echo;
    // Claims a total length of 1400, then recomputes the header checksum over the 20 header bytes
    // with the field zeroed, so the length is the only fault.
    put16(claims_more, 2, 1400);
    put16(claims_more, 10, 0);
    put16(claims_more, 10, internet_checksum(claims_more.data(), 20));
    // A destination-unreachable whose quote is 9 bytes, less than an IP header.
    Bytes short_quote = ip_datagram(PEER_IP, STACK_IP, 1, icmp_message(3, 3, 0, Bytes(9, 0x45)));
    Bytes our_header = quoted(17, 2000, 9);
    our_header.resize(20);
    // Quotes our 20-byte IP header with no transport bytes, so no ports can be read; 48 = 20 + 8 +
    // 20.
    Bytes header_only_quote = ip_datagram(PEER_IP, STACK_IP, 1, icmp_message(3, 3, 0, our_header));
    const Case cases[] = {
        {"total length beyond the frame", claims_more, static_cast<uint16_t>(claims_more.size())},
        {"frame cut short", echo, 30},
        {"header only", echo, 20},
        {"fewer bytes than a header", echo, 12},
        {"header length 4 words", [&] { Bytes d = echo; d[0] = 0x44; return d; }(), 60},
        {"header length beyond", [&] { Bytes d = echo; d[0] = 0x4F; return d; }(), 40},
        {"quote of 9 bytes", short_quote, static_cast<uint16_t>(short_quote.size())},
        {"quote without ports", header_only_quote, 48},
        {"icmp of 3 bytes", [&] {
             // An ICMP message of only 3 bytes; 23 received = 20 + 3.
             Bytes d = ip_datagram(PEER_IP, STACK_IP, 1, Bytes{0xF7, 0xFF, 0x00});
             return d;
         }(), 23},
    };
    Harness h;
    learn_mapping(PEER_IP, PEER_MAC);
    UdpSocket socket;
    ASSERT_EQ(udp_sock_open(&socket, 2000, PEER_IP, 9, nullptr), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.clear_sent();
        Bytes received(c.datagram.begin(), c.datagram.begin() + c.received);
        auto block = exact_copy(received);
        icmp_input(block.get(), c.received);
        EXPECT_TRUE(h.sent().empty());
        // After every case the socket must still read protocol 17.
        EXPECT_EQ(socket.protocol, 17);
    }
    udp_sock_close(&socket);
}

}  // namespace
