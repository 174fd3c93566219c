// probe_link: brings the stack up over the packet driver that ZEPNET_PKTDRV
// names (configuration from the directory in ZEPNET_CFG), then for a number
// of seconds takes every received frame straight from the receive slots and
// counts it by kind, without answering anything. With "ask" it also sends,
// once a second, a question the peer's kernel answers: an ARP request for
// the peer's address on Ethernet, an ICMP echo request on a bare-IP link.
//
//   probe_link SECONDS STACK_ADDRESS PEER_ADDRESS [ask]
//
// STACK_ADDRESS becomes my_ip after start-up, whatever the configuration
// said (the configuration file must exist all the same, or BOOTP runs).
//
// Prints to standard output:
//   link class C station xx:xx:xx:xx:xx:xx address A.B.C.D
//   frames arp-request=N arp-reply=N icmp-echo-request=N icmp-echo-reply=N udp=N tcp=N other=N
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "link/link.h"
#include "zepnet.h"

namespace {

struct Counts {
    unsigned arp_request = 0, arp_reply = 0, icmp_echo_request = 0, icmp_echo_reply = 0;
    unsigned udp = 0, tcp = 0, other = 0;
};

uint32_t parse_address(const char* text) {
    unsigned a, b, c, d;
    if (sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return 0;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* p, uint32_t value) {
    put16(p, static_cast<uint16_t>(value >> 16));
    put16(p + 2, static_cast<uint16_t>(value));
}

uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void send_arp_request(uint32_t peer) {
    uint8_t* arp = frame_prepare(&broadcast_hw_addr, FRAME_TYPE_ARP);
    put16(arp, 1);           // Ethernet
    put16(arp + 2, 0x0800);  // IP
    arp[4] = 6;
    arp[5] = 4;
    put16(arp + 6, 1);       // request
    memcpy(arp + 8, my_hw_addr.bytes, 6);
    put32(arp + 14, my_ip);
    memset(arp + 18, 0, 6);
    put32(arp + 24, peer);
    frame_send(28);
}

void send_echo_request(uint32_t peer, uint16_t sequence) {
    uint8_t* ip = frame_prepare(nullptr, FRAME_TYPE_IP);
    const uint16_t total = 20 + 8 + 8;
    ip[0] = 0x45;
    put16(ip + 2, total);
    put16(ip + 4, sequence);
    ip[8] = 64;
    ip[9] = 1;  // ICMP
    put32(ip + 12, my_ip);
    put32(ip + 16, peer);
    put16(ip + 10, checksum(ip, 20));
    uint8_t* icmp = ip + 20;
    icmp[0] = 8;  // echo request
    put16(icmp + 4, 0x5A4E);
    put16(icmp + 6, sequence);
    memcpy(icmp + 8, "zepnet!!", 8);
    put16(icmp + 2, checksum(icmp, 16));
    frame_send(total);
}

void count_frame(uint16_t type, const uint8_t* payload, uint16_t length, Counts& counts) {
    if (type == FRAME_TYPE_ARP && length >= 8) {
        uint16_t operation = static_cast<uint16_t>(payload[6] << 8 | payload[7]);
        if (operation == 1) return void(++counts.arp_request);
        if (operation == 2) return void(++counts.arp_reply);
    }
    if (type == FRAME_TYPE_IP && length >= 20 && (payload[0] >> 4) == 4) {
        size_t header = static_cast<size_t>(payload[0] & 0x0F) * 4;
        uint8_t protocol = payload[9];
        if (protocol == 17) return void(++counts.udp);
        if (protocol == 6) return void(++counts.tcp);
        if (protocol == 1 && length > header) {
            if (payload[header] == 8) return void(++counts.icmp_echo_request);
            if (payload[header] == 0) return void(++counts.icmp_echo_reply);
        }
    }
    ++counts.other;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && strcmp(argv[4], "ask") != 0)) {
        fprintf(stderr, "usage: probe_link SECONDS STACK_ADDRESS PEER_ADDRESS [ask]\n");
        return 3;
    }
    unsigned seconds = static_cast<unsigned>(atoi(argv[1]));
    uint32_t stack_address = parse_address(argv[2]);
    uint32_t peer = parse_address(argv[3]);
    bool ask = argc == 5;

    net_startup();
    my_ip = stack_address;
    const uint8_t* s = my_hw_addr.bytes;
    char address[20];
    printf("link class %u station %02x:%02x:%02x:%02x:%02x:%02x address %s\n", link_class, s[0], s[1],
           s[2], s[3], s[4], s[5], addr_to_text(address, my_ip));
    fflush(stdout);

    Counts counts;
    uint32_t end = deadline_secs(static_cast<uint16_t>(seconds));
    uint32_t next_question = deadline_secs(0);
    uint16_t sequence = 0;
    while (!deadline_passed(end)) {
        if (ask && deadline_passed(next_question)) {
            if (link_class == 6)
                send_echo_request(peer, ++sequence);
            else
                send_arp_request(peer);
            next_question = deadline_secs(1);
        }
        uint16_t type = 0;
        uint16_t length = 0;
        frame_receive_pending();  // the driver's interrupt, as a poll pass makes it
        uint8_t* payload = frame_next(&type, &length);
        if (payload == nullptr) {
            host_idle();
            continue;
        }
        host_busy();
        count_frame(type, payload, length, counts);
        frame_release(payload);
    }
    printf("frames arp-request=%u arp-reply=%u icmp-echo-request=%u icmp-echo-reply=%u udp=%u tcp=%u "
           "other=%u\n",
           counts.arp_request, counts.arp_reply, counts.icmp_echo_request, counts.icmp_echo_reply,
           counts.udp, counts.tcp, counts.other);
    return 0;
}
