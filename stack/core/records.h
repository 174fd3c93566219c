// The records every layer shares, and the programs with them: addresses,
// the checksum pseudo-header and the socket records, which belong to the
// program and are handed to the stack by pointer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

using IpAddr = uint32_t;

struct EthAddr {
    uint8_t bytes[6];
};

// Frame types exactly as the two bytes stand on the wire (08 00, 08 06),
// read as a 16-bit value in host memory order.
constexpr uint16_t FRAME_TYPE_IP = 0x0008;
constexpr uint16_t FRAME_TYPE_ARP = 0x0608;
// Those two values hold only where the low byte comes first in memory.
static_assert(std::endian::native == std::endian::little);

// The 12 bytes over which, with the transport header and data, the UDP and
// TCP checksums are computed. All fields in network order.
struct PseudoHeader {
    uint32_t source;
    uint32_t destination;
    uint8_t zero;
    uint8_t protocol;
    uint16_t length;
};
static_assert(sizeof(PseudoHeader) == 12);

// ====================================================================== socket records

struct SockCommon;
struct UdpSocket;
struct TcpSocket;

using YieldHook = void (*)();
// Data handler of a socket. UDP passes the datagram's pseudo-header and UDP
// header; TCP passes null for both and uses the result as the count taken.
using RxHandler = int (*)(SockCommon* socket, uint8_t* data, int16_t length,
                          const PseudoHeader* pseudo, const uint8_t* transport_header);

constexpr uint16_t MODE_ASCII = 0x0001;
constexpr uint16_t MODE_UDP_NO_CHECKSUM = 0x0002;
constexpr uint16_t MODE_TCP_SEND_EACH = 0x0004;
constexpr uint16_t MODE_HOLD_NEXT = 0x4000;

constexpr int16_t SOCK_STORE_SIZE = 2049;    // 2048 bytes of data and one spare
constexpr int16_t SOCK_BUFFER_SIZE = 2048;

// IP protocol numbers. A socket record holds the one of its transport, or 0
// once it is dead.
constexpr uint8_t IP_PROTOCOL_ICMP = 1;
constexpr uint8_t IP_PROTOCOL_TCP = 6;
constexpr uint8_t IP_PROTOCOL_UDP = 17;

struct SockCommon {
    SockCommon* next;
    uint16_t protocol;           // IP_PROTOCOL_UDP, IP_PROTOCOL_TCP, 0 dead
    const char* error_text;
    YieldHook yield_hook;
    uint16_t mode;
    uint32_t user_deadline;
    RxHandler rx_handler;
    EthAddr peer_hw;
    IpAddr peer_ip;
    uint16_t peer_port;
    IpAddr local_ip;
    uint16_t local_port;
    int16_t caller_tx_len;
    const uint8_t* caller_tx_data;
    int16_t rx_len;
    int16_t rx_capacity;
    uint8_t* rx_data;
    uint8_t rx_store[SOCK_STORE_SIZE];
    uint16_t guard1;
    uint16_t guard2;
};

struct UdpSocket : SockCommon {};

enum TcpState : uint16_t {
    TCP_LISTEN = 0,
    TCP_SYNSENT = 1,
    TCP_SYNREC = 2,
    TCP_ESTAB = 3,
    TCP_ESTCLOSE = 4,
    TCP_FINWT1 = 5,
    TCP_FINWT2 = 6,
    TCP_CLOSWT = 7,
    TCP_CLOSING = 8,
    TCP_LASTACK = 9,
    TCP_TIMEWT = 10,
    TCP_CLOSEMSL = 11,
    TCP_CLOSED = 12,
};

constexpr uint16_t TCP_FLAG_FIN = 0x01;
constexpr uint16_t TCP_FLAG_SYN = 0x02;
constexpr uint16_t TCP_FLAG_RST = 0x04;
constexpr uint16_t TCP_FLAG_PSH = 0x08;
constexpr uint16_t TCP_FLAG_ACK = 0x10;

// Out-of-order data held in the receive buffer: offset counts from
// rcv_nxt.
struct TcpRange {
    uint16_t offset;
    uint16_t length;
};
constexpr int TCP_RANGE_COUNT = 4;

struct TcpSocket : SockCommon {
    uint16_t state;
    uint32_t rcv_nxt;
    uint32_t snd_una;
    uint32_t state_deadline;
    uint8_t unhappy;
    uint8_t soon_sent;
    uint16_t send_flags;
    uint16_t peer_window;
    int16_t tx_len;
    int16_t tx_sent;
    uint8_t cwnd;
    uint8_t cwnd_count;
    uint16_t vj_sa;
    uint16_t vj_sd;
    uint32_t rtt_start;
    uint16_t rto;
    uint8_t resend_phase;
    uint8_t tos;
    uint32_t rewind_deadline;
    uint32_t retx_deadline;
    uint16_t conn_mss;
    uint32_t idle_deadline;
    uint32_t snd_max;            // the sequence number after the furthest byte ever sent
    uint8_t closwt_idle;         // CLOSWT: a timer scan found nothing left to send
    uint8_t tx_store[SOCK_STORE_SIZE];

    // The receive side's own bookkeeping. rx_data points at the first
    // unread byte and moves on as the program reads; rx_base is the start
    // of the buffer in use (rx_store or a lent one). Bytes that arrive
    // after a gap are kept behind the unread data, at their distance from
    // rcv_nxt, and listed in rx_ranges (sorted, neither touching nor
    // overlapping) until the gap fills.
    uint8_t* rx_base;
    TcpRange rx_ranges[TCP_RANGE_COUNT];
    uint8_t rx_range_count;
    uint8_t ack_owed;         // an acknowledgement goes out at the end of the poll pass
    uint8_t full_unacked;     // full-sized segments taken since our last segment
    uint32_t rx_edge;         // rcv_nxt plus the window, as last sent
    uint16_t rx_window_sent;  // the window, as last sent
};

// Guard words written by the open routines behind rx_store.
constexpr uint16_t UDP_GUARD1 = 0x5AD1;
constexpr uint16_t UDP_GUARD2 = 0xC3E7;
constexpr uint16_t TCP_GUARD1 = 0x7C19;
constexpr uint16_t TCP_GUARD2 = 0xE64B;

// What the socket waits return, and the check a program may hand them.
constexpr int WAIT_DONE = 0;
constexpr int WAIT_CLOSED = 1;
constexpr int WAIT_FAILED = -1;

using WaitCheck = int (*)(SockCommon* socket);
