/*
 * Runs a POP3 server as the fake driver's peer. take parses each frame the stack sends: it answers
 * the SYN, tracks the stack's acknowledgement and window, joins in-order data into CR LF lines and
 * hands each to answer. answer queues its reply in outgoing without sending. pump then sends
 * outgoing in segments of at most segment_size, within the stack's window, and adds a FIN once
 * closing is set and outgoing is empty. send stamps each segment with next_seq and expected and
 * advances next_seq, so outgoing always begins at next_seq.
 */
#include "pop_peer.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint16_t POP_PORT = 110;

}  // namespace

// The registered callback captures this, so it is cleared before the object goes.
PopPeer::~PopPeer() {
    fake_driver_set_peer(nullptr);
}

void PopPeer::install() {
    fake_driver_set_peer([this](const FakeFrame& frame) { take(frame); });
}

void PopPeer::send(uint8_t flags, const std::string& data) {
    TcpOptions options;
    options.window = 8192;
    IpOptions ip;
    // The identification counts on, high byte first; the stack takes
    // frames in arrival order whatever it is.
    ++ident_count;
    ip.ident = static_cast<uint16_t>((ident_count << 8) | (ident_count >> 8));
    fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                 tcp_segment(PEER_IP, STACK_IP, POP_PORT, stack_port, next_seq,
                                             expected, flags, text_bytes(data), options, ip)));
    next_seq += static_cast<uint32_t>(data.size());
    // SYN and FIN each take one sequence number of their own: 20 data bytes from 900000 leave
    // 900020, and a FIN after them leaves 900021.
    if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN)) next_seq += 1;
}

// Sends what the stack's window allows; acknowledges in any case when asked.
void PopPeer::pump(bool must_acknowledge) {
    bool sent = false;
    for (;;) {
        // Unsigned subtraction gives the bytes sent but not yet acknowledged, also across
        // wraparound. With window 1000, 300 in flight and 2000 queued, room is 700 and one
        // 700-byte segment goes. The next pass stops at 1000 in flight until take sees a new
        // acknowledgement.
        uint32_t in_flight = next_seq - stack_acked;
        if (outgoing.empty() || in_flight >= stack_window || (one_in_flight && in_flight > 0)) break;
        size_t room = stack_window - in_flight;
        size_t count = std::min({outgoing.size(), room, segment_size});
        send(TCP_FLAG_ACK | TCP_FLAG_PSH, outgoing.substr(0, count));
        outgoing.erase(0, count);
        sent = true;
    }
    if (outgoing.empty() && closing && !fin_sent) {
        send(TCP_FLAG_FIN | TCP_FLAG_ACK);
        fin_sent = true;
        sent = true;
    }
    // Every segment sent above already acknowledges expected, so a bare ACK is needed only when
    // none went out.
    if (must_acknowledge && !sent) send(TCP_FLAG_ACK);
}

void PopPeer::answer(const std::string& line) {
    commands.push_back(line);
    command_segments.push_back(data_segments);
    std::string verb = line.substr(0, line.find(' '));
    // The number is read from offset 5, past a four-letter verb and a space: "RETR 3" gives 3, and
    // "LIST" gives 0, which known rejects.
    unsigned number = line.size() > 5 ? static_cast<unsigned>(atoi(line.c_str() + 5)) : 0;
    // The bare LIST is matched before the numbered form, and LIST, RETR or DELE of an unknown or
    // deleted number falls through to -ERR.
    bool known = number >= 1 && number <= messages.size() && deleted.count(number) == 0;
    if (verb == "USER") {
        outgoing += "+OK\r\n";
    } else if (verb == "PASS") {
        outgoing += line.substr(5) == password ? "+OK logged in\r\n" : "-ERR auth failed\r\n";
    } else if (verb == "STAT") {
        size_t total = 0;
        for (const auto& message : messages) total += message.size();
        outgoing += "+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n";
    } else if (verb == "CAPA") {
        outgoing += capabilities.empty() ? "-ERR unknown command\r\n" : "+OK\r\n" + capabilities + ".\r\n";
    } else if (line == "LIST") {
        outgoing += "+OK scan listing follows\r\n";
        for (unsigned n = 1; n <= messages.size(); ++n)
            if (deleted.count(n) == 0) outgoing += std::to_string(n) + " " + std::to_string(messages[n - 1].size()) + "\r\n";
        outgoing += ".\r\n";
    } else if (verb == "LIST" && known) {
        outgoing += "+OK " + std::to_string(number) + " " +
                    std::to_string(messages[number - 1].size()) + "\r\n";
    } else if (verb == "RETR" && known && number == cut_message) {
        // This sends half the message with no dot line, and closing then makes pump send a FIN
        // after it. No end is recorded, so a later DELE of this message counts as early.
        outgoing += "+OK message follows\r\n" + messages[number - 1].substr(0, messages[number - 1].size() / 2);
        closing = true;
    } else if (verb == "RETR" && known) {
        outgoing += "+OK message follows\r\n" + messages[number - 1] + ".\r\n";
        // Because outgoing begins at next_seq, this is the sequence number just past the dot line,
        // even while earlier replies are still unsent.
        message_end[number] = next_seq + static_cast<uint32_t>(outgoing.size());
    } else if (verb == "DELE" && known) {
        auto end = message_end.find(number);
        // The signed difference survives wraparound: an end of 901000 with stack_acked 900800
        // gives -200, so the stack had not acknowledged the whole message.
        if (end == message_end.end() || static_cast<int32_t>(stack_acked - end->second) < 0) ++early_deletes;
        deleted.insert(number);
        outgoing += "+OK deleted\r\n";
    } else if (verb == "STLS" && stls) {
        outgoing += "+OK begin TLS\r\n" + stls_extra;
    } else if (verb == "QUIT") {
        quit_seen = true;
        outgoing += "+OK bye\r\n";
        closing = true;
    } else {
        outgoing += "-ERR no such message\r\n";
    }
}

void PopPeer::take(const std::vector<uint8_t>& raw) {
    ParsedFrame frame = parse_frame(raw);
    if (!frame.ok || harness_answer_arp(frame)) return;
    if (frame.type != 0x0800 || frame.protocol != 6 || frame.ip_destination != PEER_IP) return;
    if (frame.flags & TCP_FLAG_RST) return;

    if ((frame.flags & TCP_FLAG_SYN) && !(frame.flags & TCP_FLAG_ACK)) {
        stack_port = frame.source_port;
        expected = frame.seq + 1;
        // The SYN counts as already acknowledged, so in_flight starts at 0. This branch returns
        // without pumping, so the greeting queued below leaves with the pump after the stack's
        // next frame.
        stack_acked = next_seq + 1;
        stack_window = frame.window;
        send(TCP_FLAG_SYN | TCP_FLAG_ACK);
        outgoing += "+OK POP3 ready\r\n";
        if (close_after_greeting) closing = true;
        return;
    }
    if (frame.flags & TCP_FLAG_ACK) {
        if (static_cast<int32_t>(frame.ack - stack_acked) > 0) stack_acked = frame.ack;
        stack_window = frame.window;
    }

    bool acknowledge = false;
    if (!frame.data.empty()) {
        // Any data segment is acknowledged, even a repeated or out-of-order one, so the stack
        // learns the current expected; only the in-order one is used.
        acknowledge = true;
        ++data_segments;
        if (frame.seq == expected) {
            expected += static_cast<uint32_t>(frame.data.size());
            incoming.append(frame.data.begin(), frame.data.end());
            for (size_t end; (end = incoming.find("\r\n")) != std::string::npos;) {
                std::string line = incoming.substr(0, end);
                incoming.erase(0, end + 2);
                // Once closing is set, further lines are consumed but get no reply.
                if (!closing) answer(line);
            }
        }
    }
    // A FIN counts only where it sits right after the in-order data; expected already includes
    // that data when the same segment carried it.
    if ((frame.flags & TCP_FLAG_FIN) && frame.seq + frame.data.size() == expected) {
        expected += 1;
        closing = true;
        acknowledge = true;
    }
    pump(acknowledge);
}
