/*
 * Tests use these helpers to build DNS names and replies, and to run a scripted nameserver on the
 * fake driver. The DnsPeer constructor registers a callback for the stack's outgoing frames. That
 * callback answers ARP requests for the server addresses and records each UDP query to port 53
 * with its tick, ID and question. It then injects the replies the script returns. Scripts usually
 * build those replies with dns_reply, which echoes the query's ID and question.
 */
#include "dns_peer.h"

#include <algorithm>

Bytes dns_name(const std::string& dotted) {
    Bytes out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start),
                   dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// The high byte is written first.
Bytes a_data(uint32_t address) {
    return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

Bytes dns_reply(const DnsQuery& query, uint8_t rcode, const std::vector<DnsRecord>& answers,
                uint16_t flags) {
    Bytes out(12, 0);
    put16(out, 0, query.id);
    // rcode is ORed into the low bits, so the default 0x8180 with rcode 3 gives 0x8183.
    put16(out, 2, static_cast<uint16_t>(flags | rcode));
    put16(out, 4, 1);
    put16(out, 6, static_cast<uint16_t>(answers.size()));
    Bytes question = dns_name(query.name);
    out.insert(out.end(), question.begin(), question.end());
    out.insert(out.end(), {0, 1, 0, 1});
    for (const auto& record : answers) {
        Bytes owner = dns_name(record.name);
        out.insert(out.end(), owner.begin(), owner.end());
        // Each record header is type, class 1, TTL 300 and data length, written in place after the
        // owner name.
        size_t at = out.size();
        out.resize(at + 10);
        put16(out, at, record.type);
        put16(out, at + 2, 1);
        put32(out, at + 4, 300);
        put16(out, at + 8, static_cast<uint16_t>(record.data.size()));
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
    return out;
}

namespace {

// The question of a query, dotted; false when it is not a sound query.
bool read_question(const Bytes& m, std::string& name) {
    // 17 is the 12-byte header plus the shortest question: the root byte and four bytes of type
    // and class.
    if (m.size() < 17) return false;
    size_t at = 12;
    name.clear();
    while (at < m.size() && m[at] != 0) {
        size_t length = m[at];
        if (length > 63 || at + 1 + length > m.size()) return false;
        if (!name.empty()) name += '.';
        name.append(m.begin() + static_cast<long>(at) + 1,
                    m.begin() + static_cast<long>(at + 1 + length));
        at += 1 + length;
    }
    // Running out of bytes before the zero terminator means the name overran the message.
    if (at >= m.size()) return false;
    at += 1;
    // Accepts exactly one question of type 1 class 1 with nothing after it and all other section
    // counts zero.
    return at + 4 == m.size() && get16(&m[at]) == 1 && get16(&m[at + 2]) == 1 &&
           get16(&m[4]) == 1 && get16(&m[6]) == 0 && get16(&m[8]) == 0 && get16(&m[10]) == 0;
}

}  // namespace

DnsPeer::DnsPeer(DnsScript s) : script(std::move(s)) {
    fake_driver_set_peer([this](const FakeFrame& frame) {
        ParsedFrame f = parse_frame(frame);
        if (!f.ok) return;
        // Every ARP target is logged, but only addresses in servers get a reply carrying the
        // peer's MAC.
        if (f.type == 0x0806 && f.arp_operation == 1) {
            uint32_t target = f.arp_target_ip;
            arp_targets.push_back(target);
            if (std::find(servers.begin(), servers.end(), target) == servers.end()) return;
            fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0806,
                                         arp_packet(2, PEER_MAC, target, STACK_MAC, f.arp_sender_ip)));
            return;
        }
        if (f.type != 0x0800 || f.protocol != 17 || f.destination_port != 53) return;
        DnsQuery q;
        q.tick = host_tick_count();
        q.server = f.ip_destination;
        q.source_port = f.source_port;
        q.message = f.data;
        // ID and flags stay 0 unless a full 12-byte header arrived.
        if (f.data.size() >= 12) {
            q.id = get16(&f.data[0]);
            q.flags = get16(&f.data[2]);
        }
        q.well_formed = read_question(f.data, q.name);
        queries.push_back(q);
        // Without a script, queries are only recorded.
        if (!script) return;
        // Rising IP identifications, so that the answers are handled in the
        // order given whether the stack takes its frames by arrival or by ID.
        IpOptions ip;
        for (const Bytes& answer : script(q)) {
            fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                                         udp_datagram(q.server, f.ip_source, 53, q.source_port,
                                                      answer, UdpOptions{}, ip)));
            ++ip.ident;
        }
    });
}

std::vector<std::string> DnsPeer::names_asked() const {
    std::vector<std::string> names;
    for (const auto& q : queries) names.push_back(q.name);
    return names;
}

std::string dns_config(const std::string& extra) {
    return "MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n" + extra;
}
