/*
 * Drives a scriptable TCP end for the socket tests. install routes the fake driver's frames to
 * take. take records each TCP segment sent to the peer address, answers or ignores the stack's SYN
 * as on_syn says, and completes a handshake the stack answers. It also keeps received and expected
 * current, acknowledging data and FINs only as ack_data and ack_fin allow. send builds segments
 * from next_seq and expected and advances next_seq, and connect_to_peer runs the harness clock
 * until the socket is established.
 */
#include "scripted_peer.h"

#include <gtest/gtest.h>

namespace {

void inject_ip(const Bytes& datagram) {
    fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800, datagram));
}

}  // namespace

ScriptedPeer::~ScriptedPeer() {
    fake_driver_set_peer(nullptr);
}

void ScriptedPeer::install() {
    fake_driver_set_peer([this](const FakeFrame& frame) { take(frame); });
}

void ScriptedPeer::send(uint8_t flags, const Bytes& data) {
    uint32_t ack = (flags & TCP_FLAG_ACK) ? expected : 0;
    TcpOptions options;
    options.window = window;
    IpOptions ip;
    ++ident_count;
    ip.ident = static_cast<uint16_t>((ident_count << 8) | (ident_count >> 8));
    inject_ip(tcp_segment(PEER_IP, STACK_IP, port, stack_port, next_seq, ack, flags, data,
                          options, ip));
    next_seq += static_cast<uint32_t>(data.size());
    if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN)) next_seq += 1;
}

std::vector<ParsedFrame> ScriptedPeer::data_segments(size_t from) const {
    std::vector<ParsedFrame> found;
    for (size_t i = from; i < segments.size(); ++i)
        if (!segments[i].data.empty()) found.push_back(segments[i]);
    return found;
}

void ScriptedPeer::take(const FakeFrame& raw) {
    ParsedFrame frame = parse_frame(raw);
    if (!frame.ok || harness_answer_arp(frame)) return;
    if (frame.type != 0x0800 || frame.protocol != 6 || frame.ip_destination != PEER_IP) return;
    // Segments are recorded before the RST test, so tests can find the resets the stack sent.
    segments.push_back(frame);
    if (frame.flags & TCP_FLAG_RST) return;

    if ((frame.flags & TCP_FLAG_SYN) && !(frame.flags & TCP_FLAG_ACK)) {
        stack_port = frame.source_port;
        expected = frame.seq + 1;
        if (on_syn == OnSyn::accept) {
            send(TCP_FLAG_SYN | TCP_FLAG_ACK);
        } else if (on_syn == OnSyn::refuse) {
            // The refusing RST carries sequence 0, and next_seq is restored afterwards so the
            // peer's own numbering is unchanged. OnSyn::ignore sends nothing at all.
            uint32_t saved = next_seq;
            next_seq = 0;
            send(TCP_FLAG_RST | TCP_FLAG_ACK);
            next_seq = saved;
        }
        return;
    }
    if ((frame.flags & TCP_FLAG_SYN) && (frame.flags & TCP_FLAG_ACK)) {
        // Our SYN answered by a listening stack: acknowledge it.
        stack_port = frame.source_port;
        expected = frame.seq + 1;
        send(TCP_FLAG_ACK);
        return;
    }

    bool acknowledge = false;
    // With ack_data false nothing is acknowledged and expected stays put, so the stack's data
    // remains unacknowledged.
    if (!frame.data.empty() && frame.seq == expected && ack_data) {
        received.insert(received.end(), frame.data.begin(), frame.data.end());
        expected += static_cast<uint32_t>(frame.data.size());
        acknowledge = true;
    } else if (!frame.data.empty() && ack_data) {
        acknowledge = true;  // a repeat: acknowledge again what we have
    }
    if ((frame.flags & TCP_FLAG_FIN) && frame.seq + frame.data.size() == expected) {
        // stack_fin_seen is set even when ack_fin is false, so a test can see a FIN that was never
        // acknowledged.
        stack_fin_seen = true;
        if (ack_fin) {
            expected += 1;
            acknowledge = true;
        }
    } else if ((frame.flags & TCP_FLAG_FIN) && stack_fin_seen && ack_fin) {
        acknowledge = true;  // our acknowledgement of the FIN was lost or late
    }
    if (acknowledge) send(TCP_FLAG_ACK);
}

bool connect_to_peer(Harness& harness, TcpSocket& socket, ScriptedPeer& peer) {
    peer.install();
    if (!tcp_sock_connect(&socket, 0, PEER_IP, peer.port, nullptr)) return false;
    // This allows at most 200 single ticks. It also returns false when the connect call itself
    // fails.
    for (int pass = 0; pass < 200 && socket.state != TCP_ESTAB; ++pass)
        harness.run_ticks(1, &socket);
    return socket.state == TCP_ESTAB;
}
