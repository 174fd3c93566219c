// Initial sequence numbers as RFC 6528 describes: a clock that moves about
// once every 4 microseconds, plus a keyed hash of the connection's addresses
// and ports. The key is drawn from the system's random source once, when the
// stack starts, so an outsider can neither read one connection's numbers off
// the clock nor work out another's from one it has seen.
#include "transport/tcp_internal.h"

namespace {

// 4-microsecond steps in one tick of 64/1165 seconds.
constexpr uint32_t ISN_STEPS_PER_TICK = 13733;

struct IsnState {
    uint64_t key[2] = {};
    bool keyed = false;
    // Counts the numbers handed out, so two opens within one tick still differ.
    uint32_t issued = 0;
};
IsnState isn_state;

uint64_t (&isn_key)[2] = isn_state.key;
bool& isn_keyed = isn_state.keyed;
uint32_t& isn_issued = isn_state.issued;

uint64_t rotate(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotate(v1, 13);
    v1 ^= v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate(v1, 17);
    v1 ^= v2;
    v2 = rotate(v2, 32);
}

// SipHash-2-4 of a message of two 64-bit words (12 bytes of addresses and
// ports, with the length in the top byte of the last word as the algorithm
// pads it).
uint64_t sip_hash(uint64_t first, uint64_t second) {
    uint64_t v0 = isn_key[0] ^ 0x736F6D6570736575ull;
    uint64_t v1 = isn_key[1] ^ 0x646F72616E646F6Dull;
    uint64_t v2 = isn_key[0] ^ 0x6C7967656E657261ull;
    uint64_t v3 = isn_key[1] ^ 0x7465646279746573ull;
    const uint64_t words[2] = {first, second};
    for (uint64_t word : words) {
        v3 ^= word;
        sip_round(v0, v1, v2, v3);
        sip_round(v0, v1, v2, v3);
        v0 ^= word;
    }
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

void tcp_isn_start() {
    if (isn_keyed) return;
    host_random_bytes(isn_key, sizeof isn_key);
    isn_keyed = true;
}

uint32_t tcp_new_isn(const TcpSocket* socket) {
    tcp_isn_start();
    uint64_t addresses = (static_cast<uint64_t>(socket->local_ip) << 32) | socket->peer_ip;
    uint64_t ports = (static_cast<uint64_t>(12) << 56) |
                     (static_cast<uint64_t>(socket->local_port) << 16) | socket->peer_port;
    uint32_t clock = deadline_ticks(0) * ISN_STEPS_PER_TICK + isn_issued++;
    return clock + static_cast<uint32_t>(sip_hash(addresses, ports));
}

// Back to the values the program is loaded with (for tests): no key until
// the stack starts again.
void tcp_isn_reset() {
    isn_state = IsnState{};
}
