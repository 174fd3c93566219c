// A TCP peer on the fake driver for the socket tests: answers ARP for the
// peer address, completes or refuses a connection, acknowledges data and
// FINs as told, and can send data and its own FIN.
#pragma once

#include <cstdint>
#include <vector>

#include "harness.h"

struct ScriptedPeer {
    enum class OnSyn { accept, refuse, ignore };

    uint16_t port = 110;         // the peer's port
    uint16_t stack_port = 0;     // learnt from the stack's SYN (or given for a listen)
    uint16_t window = 8192;
    OnSyn on_syn = OnSyn::accept;
    bool ack_data = true;
    bool ack_fin = true;

    uint32_t next_seq = 700000;  // the peer's next sequence number
    uint32_t expected = 0;       // the stack's next sequence number, as the peer sees it
    bool stack_fin_seen = false;

    // The IP identification of the peer's datagrams counts on from here
    // (written high byte first); the stack takes frames in arrival order
    // whatever their identification.
    uint16_t ident_count = 0;

    Bytes received;                       // data from the stack, in order
    std::vector<ParsedFrame> segments;    // every TCP segment the stack sent to the peer

    ScriptedPeer() = default;
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    // Takes itself off the fake driver, which outlives it.
    ~ScriptedPeer();

    // Makes this peer the fake driver's scripted peer.
    void install();
    // Sends a segment from the peer with its next sequence number and the
    // current acknowledgement; data and SYN/FIN advance next_seq.
    void send(uint8_t flags, const Bytes& data = {});
    void send_text(const std::string& text) { send(TCP_FLAG_ACK | TCP_FLAG_PSH, text_bytes(text)); }
    void send_fin() { send(TCP_FLAG_FIN | TCP_FLAG_ACK); }

    // Segments that carried data, and whether any did since index `from`.
    std::vector<ParsedFrame> data_segments(size_t from = 0) const;

private:
    void take(const FakeFrame& frame);
};

// Brings a TCP connection from the stack to the peer to ESTAB (the peer
// accepting), polling at most a few seconds. Returns false if it did not.
bool connect_to_peer(Harness& harness, TcpSocket& socket, ScriptedPeer& peer);
