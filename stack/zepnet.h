// ZepNet: a small TCP/IP stack over a packet driver.
// The one public header of the stack library: records, settings and calls.
//
// Conventions: addresses (IpAddr) and ports are held in host order and
// converted only where a header is read or written. Results are counts,
// 0/1 truth values, and -1 for failure; link-level calls return 0 for
// success and 1 for failure; address-valued calls return 0 for failure.
// The stack allocates nothing: every record and buffer is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../platform/pktdrv.h"

// ====================================================================== types

using IpAddr = uint32_t;

struct EthAddr {
    uint8_t bytes[6];
};

// Frame types exactly as the two bytes stand on the wire (08 00, 08 06),
// read as a 16-bit value in host memory order.
constexpr uint16_t FRAME_TYPE_IP = 0x0008;
constexpr uint16_t FRAME_TYPE_ARP = 0x0608;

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
};

// Guard words written by the open routines behind rx_store.
constexpr uint16_t UDP_GUARD1 = 0x5AD1;
constexpr uint16_t UDP_GUARD2 = 0xC3E7;
constexpr uint16_t TCP_GUARD1 = 0x7C19;
constexpr uint16_t TCP_GUARD2 = 0xE64B;

extern UdpSocket* udp_sockets;
extern TcpSocket* tcp_sockets;

// ====================================================================== core: leaf routines

void console_char(char c);
void console_text(const char* text);
void console_hex_byte(uint8_t value);

uint32_t byte_swap32(uint32_t value);
uint16_t byte_swap16(uint16_t value);
uint16_t ones_complement_sum(const void* start, uint16_t length);
void block_copy(const void* source, void* destination, uint16_t count);
int block_compare(const void* first, const void* second, uint16_t count);

uint32_t deadline_ticks(uint16_t ticks);
uint32_t deadline_secs(uint16_t seconds);
int deadline_passed(uint32_t deadline);
uint32_t optional_deadline_secs(uint16_t seconds);
int optional_deadline_passed(uint32_t deadline);

// ====================================================================== core: start-up, shutdown, break

extern int16_t stack_started;
extern int16_t break_mode;
extern int16_t break_interrupts_wait;
extern int16_t break_seen;
extern int16_t bootp_failure_tolerated;

void net_startup();
void net_shutdown();
void stack_init();
void stack_exit_handler();
void install_break_handler(int16_t mode);
int break_handler();
// Ends the program with "ERROR: user stack size error" when the record is
// unusable (null).
void check_record_fits(const void* record, size_t size);

// ====================================================================== config: settings and file

using ConfigHook = int (*)(const char* name, const char* value);

constexpr int SERVER_LIST_CAPACITY = 10;

extern IpAddr my_ip;
extern IpAddr netmask;
extern IpAddr nameservers[SERVER_LIST_CAPACITY];
extern int16_t nameserver_count;
extern IpAddr cookie_servers[SERVER_LIST_CAPACITY];
extern int16_t cookie_server_count;
extern char* domains_list;
extern char* hostname;
extern int16_t sock_delay;
extern int16_t mss;
extern IpAddr bootp_server;
extern int16_t bootp_timeout;
extern int16_t domain_timeout;
extern int16_t inactive_timeout;
extern int16_t multihomes;
extern int16_t use_bootp;
extern ConfigHook config_hook;

int config_read(const char* file_name);
void config_apply(char* name, char* value);
void server_list_add(int16_t* count, int16_t capacity, IpAddr* list, IpAddr address);
const char* ether_text_to_addr(const char* text, EthAddr* address);

// ====================================================================== link: packet driver

constexpr int RX_SLOT_COUNT = 5;
constexpr int RX_FRAME_SIZE = 1500;

// The bounds of the mss setting and of a peer's MSS option: at least 64
// data bytes a segment (with 0 no data byte could ever leave), and for the
// setting no more than a full-size segment that one receive slot can hold
// behind its 14-byte link header and the two 20-byte headers.
constexpr int16_t MSS_SMALLEST = 64;
constexpr int16_t MSS_LARGEST = RX_FRAME_SIZE - 14 - 20 - 20;

struct RxSlot {
    uint8_t flag;     // 0 free, 1 full
    uint8_t spare;
    uint8_t frame[RX_FRAME_SIZE];
};
static_assert(sizeof(RxSlot) == 1502);

extern uint16_t driver_interrupt;
extern uint16_t link_class;
extern uint16_t link_header_length;
extern uint16_t ip_type_handle;
extern uint16_t arp_type_handle;
extern EthAddr driver_station_addr;
extern RxSlot rx_pool[RX_SLOT_COUNT];
// The real length of the frame in each slot, as the driver announced it.
extern uint16_t rx_frame_length[RX_SLOT_COUNT];
// When each slot was filled: the receive routine's count of frames at the
// moment the frame was complete, so the oldest frame can be taken first.
extern uint16_t rx_arrival[RX_SLOT_COUNT];

int driver_open();
EthAddr* driver_open_or_halt();
int driver_close();
int driver_send(const uint8_t* frame, uint16_t length);
void receive_upcall(PktRegisters& regs);

// When set, called with every frame handed to the driver and every frame
// the driver delivers into a receive slot, link header included (the pcap
// trace sets it).
using FrameHook = void (*)(const uint8_t* frame, uint16_t length);
extern FrameHook frame_capture_hook;

// ====================================================================== link: framing

constexpr int TX_FRAME_SIZE = 1514;

extern EthAddr my_hw_addr;
extern EthAddr broadcast_hw_addr;
extern uint8_t tx_frame[TX_FRAME_SIZE];

void link_start();
int link_stop();
uint8_t* frame_prepare(const EthAddr* destination, uint16_t type);
int frame_send(uint16_t payload_length);
// What the driver's interrupt does on this host, where the poll loop runs
// it: once the receive slots hold no frame, the driver hands over the
// frames it holds, as many as there are free slots, each through both calls
// of the receive routine. Returns how many came in.
int frame_receive_pending();
// The oldest received payload in the slots and its type; length_out (may be
// null) gets the number of payload bytes actually received.
uint8_t* frame_next(uint16_t* type_out, uint16_t* length_out);
void frame_release(uint8_t* payload);
const EthAddr* frame_source_addr(const uint8_t* payload);

// ====================================================================== link: ARP and gateways

constexpr int ARP_ENTRY_COUNT = 40;
constexpr int GATEWAY_CAPACITY = 12;

struct ArpEntry {
    IpAddr ip;
    EthAddr hw;
    uint8_t resolved;
    uint32_t expires;
};

struct GatewayEntry {
    IpAddr router;
    IpAddr dest_net;
    IpAddr dest_mask;
};

extern ArpEntry arp_entries[ARP_ENTRY_COUNT];
extern uint16_t arp_next_victim;
extern GatewayEntry gateway_table[GATEWAY_CAPACITY];
extern int16_t gateway_count;

// Whether address is one of this host's own: my_ip up to my_ip + multihomes
// (a negative multihomes counts as 0). With OWN_ADDRESS_ANY_WHILE_UNSET,
// every address counts as ours while my_ip is still 0 (during BOOTP).
constexpr int OWN_ADDRESS_EXACT = 0;
constexpr int OWN_ADDRESS_ANY_WHILE_UNSET = 1;
bool link_is_own_address(IpAddr address, int flags);

int resolve_link_addr(IpAddr ip, EthAddr* hw_out);
void arp_input(const uint8_t* packet, uint16_t length);
void gateway_add(char* text, IpAddr ip);
ArpEntry* arp_find(IpAddr ip, int create);
void arp_send_query(IpAddr ip);

// ====================================================================== ip: poll loop and ICMP

extern int16_t debug_messages;

// How deeply net_poll is running now (0 outside it), and how many passes
// began inside another one. Handlers may poll again: UDP input through an
// address resolution, the retransmission scan through an orderly close.
struct NetPollNesting {
    int16_t depth;
    uint32_t reentries;
};
extern NetPollNesting net_poll_nesting;

int net_poll(SockCommon* socket);
// One poll pass that never waits for the next frame or tick, for the pass
// made right after something was sent or queued: nothing is missing yet,
// so sleeping would only delay the caller.
int net_poll_no_wait(SockCommon* socket);
void set_debug_messages(int16_t value);

extern uint16_t icmp_ident;

// Each input routine gets the datagram and the number of bytes received
// from its first header byte on; it reads nothing beyond them.
void icmp_input(const uint8_t* ip, uint16_t length);
void icmp_report(const char* text);
int icmp_transmit(uint8_t* payload, uint32_t source, uint32_t destination, uint16_t length);

// ====================================================================== transport: UDP

extern uint16_t ip_ident;

uint16_t pick_local_port();
// True when a UDP or TCP socket on the lists has this local port.
bool local_port_in_use(uint16_t port);
int udp_sock_open(UdpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                  RxHandler handler);
void udp_sock_close(UdpSocket* socket);
int udp_send_datagram(UdpSocket* socket, const uint8_t* data, uint16_t length);
int udp_copy_out(UdpSocket* socket, uint8_t* destination, int16_t maximum);
void udp_input(const uint8_t* ip, uint16_t length);
// embedded: the returned IP header inside an ICMP error; length: the bytes
// received from there on.
void udp_icmp_unreachable(const uint8_t* embedded, uint16_t length);

// ====================================================================== transport: TCP

extern uint32_t retransmit_scan_deadline;
extern uint32_t reset_deadline;

// Draws the key of the initial sequence numbers from the system's random
// source; start-up calls it, and the first open does if it has not run.
void tcp_isn_start();
int tcp_sock_connect(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                     RxHandler handler);
int tcp_sock_listen(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port,
                    RxHandler handler, uint16_t timeout);
void tcp_sock_close(TcpSocket* socket);
void tcp_sock_abort(TcpSocket* socket);
void sock_kill(SockCommon* socket);
void tcp_unlink(TcpSocket* socket);
void tcp_icmp_notify(const uint8_t* embedded, uint16_t length, int kind, const char* text,
                     IpAddr gateway);

// Call-site numbers handed to the transmit hook with every segment sent:
// the trace shows them, so each place that sends has its own.
enum TcpSite : uint16_t {
    TCP_SITE_CONNECT = 298,
    TCP_SITE_CLOSE_FIN = 382,
    TCP_SITE_CLOSE_CLOSWT = 389,
    TCP_SITE_ABORT = 403,
    TCP_SITE_SOON = 432,
    TCP_SITE_RETRANSMIT = 484,
    TCP_SITE_COPY_OUT = 781,
    TCP_SITE_SEND_EACH = 811,
    TCP_SITE_QUEUE_NOW = 816,
    TCP_SITE_PUSH = 833,
    TCP_SITE_LISTEN_SYNACK = 1069,
    TCP_SITE_SYNSENT_ACK = 1100,
    TCP_SITE_SYNSENT_RESET = 1105,
    TCP_SITE_SYNSENT_SYN = 1107,
    TCP_SITE_SYNREC_SYNACK = 1122,
    TCP_SITE_REPEAT_ACK = 1143,
    TCP_SITE_FIN_ACK = 1186,
    TCP_SITE_ACK_NOW = 1195,
    TCP_SITE_FINWT1_ACK = 1239,
    TCP_SITE_LASTACK_FIN = 1289,
    TCP_SITE_RESET = 1665,
    TCP_SITE_PASS_END = 1667,
    TCP_SITE_SEND_FROM_CALLER = 1781,
    TCP_SITE_LINE_CONSUMED = 1850,
};

void tcp_input(const uint8_t* ip, uint16_t length);
void tcp_take_data(TcpSocket* socket, const uint8_t* tcp_header, uint16_t tcp_length);

void tcp_output(TcpSocket* socket, uint16_t site);
void tcp_output_soon(TcpSocket* socket);
void tcp_retransmit_scan();
int tcp_send_reset(const uint8_t* ip, const uint8_t* tcp);
int tcp_copy_out(TcpSocket* socket, uint8_t* destination, int16_t maximum);
// Takes count bytes off the front of the unread data without moving the rest.
void tcp_rx_consume(TcpSocket* socket, int count);
// Tells the peer of the room a read has made, at once, at the end of the
// poll pass or soon, by how far the window has opened since last sent.
void tcp_window_opened(TcpSocket* socket, uint16_t site);
// Sends the acknowledgements owed at the end of a poll pass.
void tcp_send_owed_acks();
int tcp_queue_data(TcpSocket* socket, const uint8_t* data, int16_t count);
void tcp_push_now(TcpSocket* socket);

// ====================================================================== socket: reads, writes, modes

struct __attribute__((packed)) SockAddressRecord {
    uint16_t zero;
    uint16_t port;
    IpAddr address;
    uint8_t padding[6];
};
static_assert(sizeof(SockAddressRecord) == 14);

extern YieldHook default_yield_hook;

int sock_read_some(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_read_all(SockCommon* socket, uint8_t* buffer, int16_t count);
int sock_write_some(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_write_all(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_write_byte(SockCommon* socket, uint8_t byte);
int sock_read_byte(SockCommon* socket);
int sock_send_from_caller(SockCommon* socket, const uint8_t* data, int16_t count);
int sock_set_rx_buffer(SockCommon* socket, uint8_t* buffer, int16_t size);
void sock_set_mode(SockCommon* socket, uint16_t value);
void sock_push(SockCommon* socket);
void sock_mark_push(SockCommon* socket);
int sock_bytes_ready(SockCommon* socket);
int sock_is_connected(SockCommon* socket);
void sock_start_close(SockCommon* socket);
int sock_active_kind(SockCommon* socket);
const char* sock_state_text(SockCommon* socket);
const char* sock_error_text(SockCommon* socket);
int sock_peer_address(SockCommon* socket, void* destination, int* length);
int sock_local_address(SockCommon* socket, void* destination, int* length);
void sock_set_yield(SockCommon* socket, YieldHook hook);
int tcp_sock_is_listed(TcpSocket* socket);

// ====================================================================== socket: lines and formatted I/O

constexpr int SOCK_PRINTF_SIZE = 2048;

int sock_put_line(SockCommon* socket, const char* text);
int sock_Printf(SockCommon* socket, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int sock_get_line(SockCommon* socket, char* buffer, int size);
void sock_ack_consumed(SockCommon* socket);
// Reads one line of up to 2048 characters when one is complete and scans
// it by format; the count of items converted, 0 when no line is ready, or
// -1 when the socket died.
int sock_read_formatted(SockCommon* socket, const char* format, ...)
    __attribute__((format(scanf, 2, 3)));

// ====================================================================== socket: waits

constexpr int WAIT_DONE = 0;
constexpr int WAIT_CLOSED = 1;
constexpr int WAIT_FAILED = -1;

using WaitCheck = int (*)(SockCommon* socket);

int sock_wait_connected(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_readable(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
int sock_wait_finished(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status);
void sock_set_deadline(SockCommon* socket, uint16_t seconds);
int sock_deadline_passed(SockCommon* socket);
int tcp_past_handshake(TcpSocket* socket);

// ====================================================================== names: address text and host names

char* addr_to_text(char* buffer, IpAddr address);
IpAddr text_to_addr(const char* text);
bool is_addr_text(const char* text);
IpAddr numeric_to_addr(const char* text);
char* strip_line_end(char* text);
IpAddr dns_resolve(char* text);
IpAddr get_my_ip();
IpAddr set_my_ip(IpAddr address);
char* get_domains_list(char* buffer, int size);
char* set_domains_list(char* text);
char* get_hostname(char* buffer, int size);
char* set_hostname(char* text);
void sock_print_peer(SockCommon* socket);
uint16_t host_to_net16(uint16_t value);
uint16_t net_to_host16(uint16_t value);
uint32_t host_to_net32(uint32_t value);
uint32_t net_to_host32(uint32_t value);

// ====================================================================== names: DNS and BOOTP

// The name half of dns_resolve: asks the nameservers; 0 on failure.
IpAddr dns_resolve_name(const char* name);
int bootp_configure();

// ====================================================================== trace

// Called by the transports for every datagram sent or received. datagram_bytes
// is how many bytes lie readable from the IP header on (for received
// datagrams, what the frame actually held).
using TransportHook = void (*)(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                               uint16_t site, uint16_t datagram_bytes);

extern TransportHook transmit_hook;
extern TransportHook receive_hook;

void trace_start();
// Registers a secret (a password) that the trace never writes in the clear.
void trace_add_secret(const char* secret);

// The pcap trace: every frame sent or received, in a capture file that
// tcpdump reads, with registered secrets masked. Opens the file at path
// once the driver is open (the link type follows the driver's class) and
// returns 0; 1 after a console message when it cannot be created. Only the
// first file of a run is used: later calls change nothing and return 0.
int trace_pcap_open(const char* path);
// Opens the file named by ZEPNET_PCAP, when that is set.
void trace_pcap_from_environment();
