// Feeds arbitrary frames through the fake driver into net_poll, and hands
// each datagram straight to its input routine in a block of exactly the
// received size, so that any read beyond the frame is caught.
//
// Input: a sequence of records, each
//   byte 0      shape flags (below)
//   bytes 1-2   payload length, low byte first (cut to what is left and to
//               what one receive slot holds)
//   payload     the bytes behind the Ethernet header
// Shape flags:
//   bits 0-1    Ethernet type: 0 IP, 1 ARP, 2 IP, 3 the first two payload bytes
//   bits 2-3    IP protocol written into the header: 0 ICMP, 1 TCP, 2 UDP, 3 as given
//   bit 4       make the header checksum right
//   bit 5       address the datagram to the stack, from a known peer
//   bit 6       make the total length (and a UDP length) match the payload
//   bit 7       make the ICMP, UDP or TCP checksum right
//
// After each poll the invariants of fuzz_checks.h must hold for every
// socket and every frame sent, and the listener must send nothing while it
// listens.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_connection.h"

namespace {

const uint32_t KNOWN_PEERS[] = {PEER_IP, ip4(198, 51, 100, 3), FAR_IP};

struct Stack {
    Harness harness;
    UdpSocket bound{};
    UdpSocket unbound{};
    UdpSocket broadcast{};
    TcpSocket listener{};

    Stack() : harness("MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\nMULTIHOMES = 1\n"
                      "GATEWAY = 198.51.100.1\n") {
        learn_peers();
        fuzz_guard_listen_sends();
    }

    // Known peers are in the cache, so binding a socket needs no wait.
    void learn_peers() {
        for (uint32_t ip : {PEER_IP, ip4(198, 51, 100, 3), ip4(198, 51, 100, 1)}) fuzz_learn_peer(ip);
    }

    // The fake driver keeps a record of every call; starting it afresh now
    // and then keeps that record small.
    void restart_driver() {
        udp_sock_close(&bound);
        udp_sock_close(&unbound);
        udp_sock_close(&broadcast);
        fuzz_restart_driver();
        learn_peers();
    }

    // Every input starts from the same sockets.
    void reopen() {
        udp_sock_open(&bound, 1100, PEER_IP, 53, nullptr);
        udp_sock_open(&unbound, 997, 0, 0, nullptr);
        udp_sock_open(&broadcast, 68, 0xFFFFFFFFu, 67, nullptr);
        tcp_sock_listen(&listener, 23, 0, 0, nullptr, 0);
    }
};

Stack& stack() {
    static Stack* instance = new Stack();
    return *instance;
}

uint16_t checksum_over(const uint8_t* data, size_t length, uint32_t initial = 0) {
    return internet_checksum(data, length, initial);
}

void shape_ip(Bytes& p, uint8_t flags) {
    if (p.size() < 20) return;
    const uint8_t protocols[] = {1, 6, 17};
    p[0] = static_cast<uint8_t>(0x40 | (p[0] & 0x0F));
    if (((flags >> 2) & 3) != 3) p[9] = protocols[(flags >> 2) & 3];
    if (flags & 0x20) {
        put32(p, 12, KNOWN_PEERS[p[12] % 3]);
        put32(p, 16, STACK_IP);
    }
    size_t header = (p[0] & 0x0F) * 4u;
    if (flags & 0x40) {
        if (header < 20) {
            p[0] = 0x45;
            header = 20;
        }
        if (header > p.size()) header = 20, p[0] = 0x45;
        put16(p, 2, static_cast<uint16_t>(p.size()));
        if (p[9] == 17 && p.size() >= header + 8)
            put16(p, header + 4, static_cast<uint16_t>(p.size() - header));
    }
    size_t total = get16(&p[2]);
    if ((flags & 0x80) && header >= 20 && total >= header && total <= p.size()) {
        uint8_t* t = p.data() + header;
        size_t length = total - header;
        uint32_t pseudo = (get32(&p[12]) >> 16) + (get32(&p[12]) & 0xFFFF) +
                          (get32(&p[16]) >> 16) + (get32(&p[16]) & 0xFFFF) + p[9];
        if (p[9] == 1 && length >= 4) {
            t[2] = t[3] = 0;
            uint16_t sum = checksum_over(t, length);
            t[2] = static_cast<uint8_t>(sum >> 8);
            t[3] = static_cast<uint8_t>(sum);
        } else if (p[9] == 17 && length >= 8) {
            size_t udp_length = get16(t + 4);
            if (udp_length >= 8 && udp_length <= length) {
                t[6] = t[7] = 0;
                uint16_t sum = checksum_over(t, udp_length, pseudo + static_cast<uint32_t>(udp_length));
                if (sum == 0) sum = 0xFFFF;
                t[6] = static_cast<uint8_t>(sum >> 8);
                t[7] = static_cast<uint8_t>(sum);
            }
        } else if (p[9] == 6 && length >= 20) {
            t[16] = t[17] = 0;
            uint16_t sum = checksum_over(t, length, pseudo + static_cast<uint32_t>(length));
            t[16] = static_cast<uint8_t>(sum >> 8);
            t[17] = static_cast<uint8_t>(sum);
        }
    }
    if (flags & 0x10) {
        if (header >= 20 && header <= p.size()) {
            p[10] = p[11] = 0;
            put16(p, 10, checksum_over(p.data(), header));
        }
    }
}

// Runs one input routine on a copy of the frame in a block of exactly its
// size (the Ethernet header stays in front, as echo replies read it).
void run_exactly(const Bytes& frame, uint16_t type) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[frame.size()]);
    std::memcpy(block.get(), frame.data(), frame.size());
    const uint8_t* payload = block.get() + 14;
    uint16_t length = static_cast<uint16_t>(frame.size() - 14);
    if (type == 0x0806) {
        arp_input(payload, length);
        return;
    }
    if (type != 0x0800 || length < 10) return;
    switch (payload[9]) {
    case 1: icmp_input(payload, length); break;
    case 6: tcp_input(payload, length); break;
    case 17: udp_input(payload, length); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    Stack& s = stack();
    if (++runs % 2048 == 0) s.restart_driver();
    s.reopen();
    fake_driver_clear_sent();

    std::vector<std::pair<Bytes, uint16_t>> frames;
    size_t at = 0;
    while (at + 3 <= size && frames.size() < 8) {
        uint8_t flags = data[at];
        size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length > size - at) length = size - at;
        if (length > RX_FRAME_SIZE - 14) length = RX_FRAME_SIZE - 14;
        Bytes payload(data + at, data + at + length);
        at += length;

        uint16_t type = 0x0800;
        switch (flags & 3) {
        case 1: type = 0x0806; break;
        case 3: type = payload.size() >= 2 ? get16(payload.data()) : 0x0800; break;
        default: break;
        }
        if (type == 0x0800) shape_ip(payload, flags);
        Bytes frame = eth_frame(STACK_MAC, PEER_MAC, type, payload);
        fake_driver_inject(frame);
        frames.push_back({frame, type});
    }
    net_poll(&s.bound);
    fuzz_check_all();
    for (const auto& [frame, type] : frames) {
        run_exactly(frame, type);
        fuzz_check_all();
    }
    net_poll(nullptr);
    fuzz_check_all();
    fuzz_check_tcp(&s.listener);
    return 0;
}
