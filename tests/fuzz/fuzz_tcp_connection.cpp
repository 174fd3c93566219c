// Drives a live TCP connection with arbitrary segments. The stack comes up
// over the fake driver, opens a connection to a scripted peer and completes
// the handshake with a SYN+ACK; the input then becomes segments from that
// peer's address and port to the connection's port, with any flags,
// sequence and acknowledgement numbers near the connection's own, options
// and data, mostly with correct checksums so that the state machine is
// really driven. Program-side actions (writes, reads, close, abort) and
// clock steps are mixed in. When the connection has died it is opened
// again. Every datagram also goes straight to tcp_input in a block of
// exactly its size (behind a link header), so that a read beyond it is
// caught. After every record the invariants of fuzz_checks.h must hold.
//
// Input: records, each
//   byte 0      action: low 3 bits choose (0-4 a segment, 5 program action,
//               6 clock step, 7 a segment with a bad checksum or offset)
//   byte 1      TCP flags
//   bytes 2-3   sequence offset from rcv_nxt (signed, low byte first)
//   bytes 4-5   acknowledgement offset from snd_una (signed)
//   bytes 6-7   window
//   byte 8      option bytes (low 6 bits, at most 40) and data-length high bits
//   byte 9      data length (low 8 bits; with the 2 top bits of byte 8)
//   then the options and the data, cut to what is left
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_connection.h"

namespace {

constexpr uint16_t LOCAL = 1100;
constexpr uint16_t REMOTE = 4000;

FuzzConnection& stack() {
    static FuzzConnection* s = new FuzzConnection(LOCAL, REMOTE, 0x10000000);
    return *s;
}

// A datagram from the peer through the driver; with direct, the same
// datagram also goes straight to tcp_input in a block of exactly its size,
// behind a link header (answers read the link source address in front of
// it).
void deliver(FuzzConnection& s, const Bytes& datagram, bool direct) {
    s.send(datagram);
    if (!direct) return;
    size_t size = 14 + datagram.size();
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(block, PEER_MAC.b, 6);
    std::memcpy(block + 6, PEER_MAC.b, 6);
    block[12] = 0x08;
    block[13] = 0x00;
    std::memcpy(block + 14, datagram.data(), datagram.size());
    tcp_input(block + 14, static_cast<uint16_t>(datagram.size()));
    std::free(block);
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void program_action(FuzzConnection& s, uint8_t choice, const uint8_t* data, size_t size) {
    uint8_t buffer[2048];
    switch (choice % 6) {
    case 0:
    case 1:
        tcp_queue_data(&s.connection, data, static_cast<int16_t>(size));
        break;
    case 2:
        if (s.connection.protocol == 6) tcp_copy_out(&s.connection, buffer, static_cast<int16_t>(choice * 9));
        break;
    case 3:
        tcp_sock_close(&s.connection);
        break;
    case 4:
        if (s.listed()) tcp_push_now(&s.connection);
        break;
    default:
        if (s.listed() && choice > 250) tcp_sock_abort(&s.connection);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzConnection& s = stack();
    if (++s.runs % 2000 == 0) s.restart_driver();
    fake_driver_clear_sent();
    if (!s.listed() || s.connection.protocol == 0) s.establish();

    size_t at = 0;
    int records = 0;
    while (at + 10 <= size && records++ < 64) {
        if (!s.listed() || s.connection.protocol == 0) s.establish();
        const uint8_t* r = data + at;
        at += 10;
        uint8_t action = r[0] & 7;
        uint8_t flags = r[1];
        int16_t seq_offset = static_cast<int16_t>(read16(r + 2));
        int16_t ack_offset = static_cast<int16_t>(read16(r + 4));
        uint16_t window = read16(r + 6);
        size_t option_bytes = r[8] & 0x3F;
        if (option_bytes > 40) option_bytes = 40;
        size_t data_length = static_cast<size_t>(((r[8] >> 6) << 8) | r[9]);
        if (option_bytes > size - at) option_bytes = size - at;
        Bytes options(data + at, data + at + option_bytes);
        at += option_bytes;
        if (data_length > size - at) data_length = size - at;
        if (data_length > 1400) data_length = 1400;
        Bytes payload(data + at, data + at + data_length);
        at += data_length;

        if (action == 5) {
            program_action(s, flags, payload.data(), payload.size());
            net_poll(&s.connection);
            s.check();
            continue;
        }
        if (action == 6) {
            host_clock_advance(static_cast<uint32_t>(window % 700));
            net_poll(&s.connection);
            s.check();
            continue;
        }
        TcpOptions o;
        o.window = window;
        o.options = options;
        if (action == 7) {
            o.bad_checksum = (r[0] & 0x08) != 0;
            o.data_offset_words = (r[0] >> 4);
        }
        uint32_t seq = s.connection.rcv_nxt + static_cast<uint32_t>(static_cast<int32_t>(seq_offset));
        uint32_t ack = s.connection.snd_una + static_cast<uint32_t>(static_cast<int32_t>(ack_offset));
        IpOptions ip;
        ip.tos = r[0] & 0xE0;
        if (action == 7 && (r[0] & 0x80)) ip.total_length = static_cast<int>(40 + option_bytes + data_length + (r[1] & 0x3F));
        Bytes datagram = tcp_segment(PEER_IP, STACK_IP, REMOTE, LOCAL, seq, ack, flags, payload, o, ip);
        deliver(s, datagram, (r[0] & 0x10) != 0);
        s.check();
    }
    return 0;
}
