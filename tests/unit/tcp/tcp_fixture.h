// A fixture for TCP simulation tests: the stack over the fake driver with
// the virtual clock, one connection record, and a scripted peer at
// PEER_IP that answers ARP and sends the segments a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "harness.h"

constexpr uint16_t LOCAL_PORT = 1100;
constexpr uint16_t PEER_PORT = 4000;
constexpr uint32_t PEER_ISN = 0x10000000;

class TcpTest : public ::testing::Test {
protected:
    Harness h;
    TcpSocket sock{};
    uint32_t peer_seq = PEER_ISN;   // the peer's next sequence number

    void SetUp() override;
    void TearDown() override;

    // Injects a segment from the peer to the stack's port and runs one poll
    // pass (which does not move the clock, since it finds a frame).
    void deliver(uint8_t flags, uint32_t seq, uint32_t ack, const Bytes& data = {},
                 const TcpOptions& options = TcpOptions{}, uint16_t to_port = LOCAL_PORT,
                 const IpOptions& ip = IpOptions{});
    // Queues a segment from the peer without polling; frames queued
    // together are taken in one pass (give them rising identifications).
    void queue(uint8_t flags, uint32_t seq, uint32_t ack, const Bytes& data, uint16_t ident);
    // A segment at the peer's next sequence number acknowledging ack; the
    // peer's sequence moves on by the data (and FIN).
    void peer_send(uint8_t flags, uint32_t ack, const Bytes& data = {},
                   const TcpOptions& options = TcpOptions{});

    // TCP segments the stack sent since the last clear.
    std::vector<ParsedFrame> tcp_sent() const;
    void clear() { h.clear_sent(); }

    // Active open answered by a SYN+ACK (by default with the MSS option of
    // an Ethernet peer, 1460): ESTAB, the ACK sent, frames cleared.
    void establish(uint16_t window = 8192, const Bytes& options = {2, 4, 0x05, 0xB4});
    // Polls until the socket's retransmission timer has fired at least once
    // more (bounded), returns the frames sent meanwhile.
    std::vector<ParsedFrame> run_until_sent(uint32_t max_ticks = 2000);

    uint32_t now() const { return host_tick_count(); }

    // Call-site numbers of the segments sent from here on, oldest first.
    void record_sites();
    static std::vector<uint16_t>& sites();
};

// Call sites of the acknowledgements this stack sends.
constexpr uint16_t SITE_ACK_AT_ONCE = 1195;
constexpr uint16_t SITE_PASS_END = 1667;
constexpr uint16_t SITE_COPY_OUT = 781;

Bytes filled(size_t count, uint8_t first = 0);
