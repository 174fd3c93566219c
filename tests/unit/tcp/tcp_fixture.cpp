/*
 * Sets up the TCP test fixture. SetUp zeroes the stack's timer deadlines and hooks in a fake peer
 * that answers ARP. TearDown unhooks the observers and unlinks every socket, so each test starts
 * with an empty socket list. deliver and queue wrap peer segments in IPv4 Ethernet frames, and
 * deliver also runs one poll pass. tcp_sent filters the captured frames to TCP.
 */
#include "tcp_fixture.h"

namespace {

void answer_arp(const FakeFrame& frame) {
    harness_answer_arp(parse_frame(frame));
}

}  // namespace

Bytes filled(size_t count, uint8_t first) {
    Bytes b(count);
    // The bytes step by 7 and wrap modulo 256, so first 3 gives 3, 10, 17, ...
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

void TcpTest::SetUp() {
    retransmit_scan_deadline = 0;
    reset_deadline = 0;
    fake_driver_set_peer(answer_arp);
}

void TcpTest::TearDown() {
    transmit_hook = nullptr;
    fake_driver_set_peer(nullptr);
    while (tcp_sockets != nullptr) tcp_unlink(tcp_sockets);
}

void TcpTest::deliver(uint8_t flags, uint32_t seq, uint32_t ack, const Bytes& data,
                      const TcpOptions& options, uint16_t to_port, const IpOptions& ip) {
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                       tcp_segment(PEER_IP, STACK_IP, PEER_PORT, to_port, seq, ack, flags, data,
                                   options, ip)));
    net_poll(nullptr);
}

void TcpTest::queue(uint8_t flags, uint32_t seq, uint32_t ack, const Bytes& data, uint16_t ident) {
    IpOptions ip;
    ip.ident = ident;
    h.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                       tcp_segment(PEER_IP, STACK_IP, PEER_PORT, LOCAL_PORT, seq, ack, flags, data,
                                   TcpOptions{}, ip)));
}

void TcpTest::peer_send(uint8_t flags, uint32_t ack, const Bytes& data, const TcpOptions& options) {
    deliver(flags, peer_seq, ack, data, options);
    peer_seq += static_cast<uint32_t>(data.size());
    // SYN and FIN each use one sequence number, so a dataless SYN+ACK moves peer_seq from PEER_ISN
    // to PEER_ISN+1.
    if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN)) peer_seq += 1;
}

std::vector<ParsedFrame> TcpTest::tcp_sent() const {
    std::vector<ParsedFrame> frames;
    for (const auto& f : h.sent())
        if (f.ok && f.type == 0x0800 && f.protocol == 6) frames.push_back(f);
    return frames;
}

void TcpTest::establish(uint16_t window, const Bytes& options) {
    ASSERT_EQ(tcp_sock_connect(&sock, LOCAL_PORT, PEER_IP, PEER_PORT, nullptr), 1);
    TcpOptions o;
    o.window = window;
    o.options = options;
    // Acknowledges our ISN plus one for our SYN.
    peer_send(TCP_FLAG_SYN | TCP_FLAG_ACK, sock.snd_una + 1, {}, o);
    ASSERT_EQ(sock.state, TCP_ESTAB);
    clear();
}

std::vector<ParsedFrame> TcpTest::run_until_sent(uint32_t max_ticks) {
    size_t before = tcp_sent().size();
    // Stops at the first tick that adds a TCP frame, or after max_ticks.
    for (uint32_t i = 0; i < max_ticks && tcp_sent().size() == before; ++i) h.run_ticks(1);
    auto all = tcp_sent();
    return std::vector<ParsedFrame>(all.begin() + static_cast<long>(before), all.end());
}

std::vector<uint16_t>& TcpTest::sites() {
    // A function-local static lets the captureless hook lambda reach it, and it outlives each
    // test, so record_sites clears it.
    static std::vector<uint16_t> recorded;
    return recorded;
}

void TcpTest::record_sites() {
    sites().clear();
    transmit_hook = [](SockCommon*, const uint8_t*, const uint8_t*, uint16_t site, uint16_t) {
        sites().push_back(site);
    };
}
