// Temporary weak definitions so that every layer links while the others are
// being written. Each real definition overrides its weak one; this file goes
// away once every layer is in place.
#include <cstdarg>
#include "../stack/zepnet.h"
#include "../platform/host.h"
// Marks each definition below as weak, so the linker takes a strong definition of the same name in
// its place; with none, the weak body here is used.
#define WEAK __attribute__((weak))

// The empty braces value-initialise these list heads to null, so a walk over either list finds no
// socket.
WEAK UdpSocket* udp_sockets{};
WEAK TcpSocket* tcp_sockets{};
WEAK void console_char(char c) {}
WEAK void console_text(const char* text) {}
WEAK void console_hex_byte(uint8_t value) {}
// Both swaps give back 0 for every input rather than the swapped value.
WEAK uint32_t byte_swap32(uint32_t value) {return 0;}
WEAK uint16_t byte_swap16(uint16_t value) {return 0;}
WEAK uint16_t ones_complement_sum(const void* start, uint16_t length) {return 0;}
WEAK void block_copy(const void* source, void* destination, uint16_t count) {}
WEAK int block_compare(const void* first, const void* second, uint16_t count) {return 0;}
// Every deadline here is 0 and deadline_passed answers 0 for any deadline.
WEAK uint32_t deadline_ticks(uint16_t ticks) {return 0;}
WEAK uint32_t deadline_secs(uint16_t seconds) {return 0;}
WEAK int deadline_passed(uint32_t deadline) {return 0;}
WEAK uint32_t optional_deadline_secs(uint16_t seconds) {return 0;}
WEAK int optional_deadline_passed(uint32_t deadline) {return 0;}
// These int16_t flags all start at 0 through the empty braces.
WEAK int16_t stack_started{};
WEAK int16_t break_mode{};
WEAK int16_t break_interrupts_wait{};
WEAK int16_t break_seen{};
WEAK int16_t bootp_failure_tolerated{};
WEAK void net_startup() {}
WEAK void net_shutdown() {}
WEAK void stack_init() {}
WEAK void stack_exit_handler() {}
WEAK void install_break_handler(int16_t mode) {}
WEAK int break_handler() {return 0;}
WEAK void check_record_fits(const void* record, size_t size) {}
// Addresses and the server lists start zero-filled, and their counts are 0, so a list holds no
// entry.
WEAK IpAddr my_ip{};
WEAK IpAddr netmask{};
WEAK IpAddr nameservers[SERVER_LIST_CAPACITY]{};
WEAK int16_t nameserver_count{};
WEAK IpAddr cookie_servers[SERVER_LIST_CAPACITY]{};
WEAK int16_t cookie_server_count{};
// Both text pointers start null, not as empty strings.
WEAK char* domains_list{};
WEAK char* hostname{};
WEAK int16_t sock_delay{};
WEAK int16_t mss{};
WEAK IpAddr bootp_server{};
WEAK int16_t bootp_timeout{};
WEAK int16_t domain_timeout{};
WEAK int16_t inactive_timeout{};
WEAK int16_t multihomes{};
WEAK int16_t use_bootp{};
WEAK ConfigHook config_hook{};
// Returns 0 without opening or reading any file, so no name = value pair reaches config_apply from
// here.
WEAK int config_read(const char* file_name) {return 0;}
WEAK void config_apply(char* name, char* value) {}
WEAK void server_list_add(int16_t* count, int16_t capacity, IpAddr* list, IpAddr address) {}
// Returns null whatever the text, and address is left unwritten.
WEAK const char* ether_text_to_addr(const char* text, EthAddr* address) {return nullptr;}
WEAK uint16_t driver_interrupt{};
WEAK uint16_t link_class{};
WEAK uint16_t link_header_length{};
WEAK uint16_t ip_type_handle{};
WEAK uint16_t arp_type_handle{};
WEAK EthAddr driver_station_addr{};
// Every receive slot and every frame length starts as zeros.
WEAK RxSlot rx_pool[RX_SLOT_COUNT]{};
WEAK uint16_t rx_frame_length[RX_SLOT_COUNT]{};
WEAK int driver_open() {return 0;}
// Returns null rather than halting, so no station address is handed back.
WEAK EthAddr* driver_open_or_halt() {return nullptr;}
WEAK int driver_close() {return 0;}
WEAK int driver_send(const uint8_t* frame, uint16_t length) {return 0;}
WEAK void receive_upcall(PktRegisters& regs) {}
WEAK EthAddr my_hw_addr{};
WEAK EthAddr broadcast_hw_addr{};
// The transmit frame is TX_FRAME_SIZE zero bytes.
WEAK uint8_t tx_frame[TX_FRAME_SIZE]{};
WEAK void link_start() {}
WEAK int link_stop() {return 0;}
// frame_prepare and frame_next both give null, so no frame buffer is handed out, and frame_next
// leaves type_out and length_out unwritten.
WEAK uint8_t* frame_prepare(const EthAddr* destination, uint16_t type) {return nullptr;}
WEAK int frame_send(uint16_t payload_length) {return 0;}
WEAK uint8_t* frame_next(uint16_t* type_out, uint16_t* length_out) {return nullptr;}
WEAK void frame_release(uint8_t* payload) {}
WEAK const EthAddr* frame_source_addr(const uint8_t* payload) {return nullptr;}
// ARP entries, the victim index and the gateway table all start at zero, with gateway_count 0.
WEAK ArpEntry arp_entries[ARP_ENTRY_COUNT]{};
WEAK uint16_t arp_next_victim{};
WEAK GatewayEntry gateway_table[GATEWAY_CAPACITY]{};
WEAK int16_t gateway_count{};
WEAK int resolve_link_addr(IpAddr ip, EthAddr* hw_out) {return 0;}
WEAK void arp_input(const uint8_t* packet, uint16_t length) {}
WEAK void gateway_add(char* text, IpAddr ip) {}
// Returns null even when create is nonzero, so no entry is ever made.
WEAK ArpEntry* arp_find(IpAddr ip, int create) {return nullptr;}
WEAK void arp_send_query(IpAddr ip) {}
WEAK int16_t debug_messages{};
// Reports 0 for any socket, without polling anything.
WEAK int net_poll(SockCommon* socket) {return 0;}
WEAK void set_debug_messages(int16_t value) {}
WEAK uint16_t icmp_ident{};
WEAK void icmp_input(const uint8_t* ip, uint16_t length) {}
WEAK void icmp_report(const char* text) {}
WEAK int icmp_transmit(uint8_t* payload, uint32_t source, uint32_t destination, uint16_t length) {return 0;}
WEAK uint16_t ip_ident{};
WEAK uint16_t pick_local_port() {return 0;}
WEAK int udp_sock_open(UdpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port, RxHandler handler) {return 0;}
WEAK void udp_sock_close(UdpSocket* socket) {}
WEAK int udp_send_datagram(UdpSocket* socket, const uint8_t* data, uint16_t length) {return 0;}
WEAK int udp_copy_out(UdpSocket* socket, uint8_t* destination, int16_t maximum) {return 0;}
WEAK void udp_input(const uint8_t* ip, uint16_t length) {}
WEAK void udp_icmp_unreachable(const uint8_t* embedded, uint16_t length) {}
WEAK uint32_t retransmit_scan_deadline{};
WEAK uint32_t reset_deadline{};
// Connect and listen both answer 0 and store nothing in the socket, handler included.
WEAK int tcp_sock_connect(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port, RxHandler handler) {return 0;}
WEAK int tcp_sock_listen(TcpSocket* socket, uint16_t local_port, IpAddr peer_ip, uint16_t peer_port, RxHandler handler, uint16_t timeout) {return 0;}
WEAK void tcp_sock_close(TcpSocket* socket) {}
WEAK void tcp_sock_abort(TcpSocket* socket) {}
WEAK void sock_kill(SockCommon* socket) {}
WEAK void tcp_unlink(TcpSocket* socket) {}
WEAK void tcp_icmp_notify(const uint8_t* embedded, uint16_t length, int kind, const char* text, IpAddr gateway) {}
WEAK void tcp_input(const uint8_t* ip, uint16_t length) {}
WEAK void tcp_take_data(TcpSocket* socket, const uint8_t* tcp_header, uint16_t tcp_length) {}
WEAK void tcp_output(TcpSocket* socket, uint16_t site) {}
WEAK void tcp_output_soon(TcpSocket* socket) {}
WEAK void tcp_retransmit_scan() {}
WEAK int tcp_send_reset(const uint8_t* ip, const uint8_t* tcp) {return 0;}
// Copies no byte out; destination is left as it was.
WEAK int tcp_copy_out(TcpSocket* socket, uint8_t* destination, int16_t maximum) {return 0;}
WEAK int tcp_queue_data(TcpSocket* socket, const uint8_t* data, int16_t count) {return 0;}
WEAK void tcp_push_now(TcpSocket* socket) {}
WEAK YieldHook default_yield_hook{};
// Answers 0 bytes; take_talk_line treats a length of 0 or less as TalkLine::none, so a piece is
// never produced through this body.
WEAK int sock_read_some(SockCommon* socket, uint8_t* buffer, int16_t count) {return 0;}
WEAK int sock_read_all(SockCommon* socket, uint8_t* buffer, int16_t count) {return 0;}
WEAK int sock_write_some(SockCommon* socket, const uint8_t* data, int16_t count) {return 0;}
WEAK int sock_write_all(SockCommon* socket, const uint8_t* data, int16_t count) {return 0;}
WEAK int sock_write_byte(SockCommon* socket, uint8_t byte) {return 0;}
// Gives 0 for every call, with no byte taken from the socket.
WEAK int sock_read_byte(SockCommon* socket) {return 0;}
WEAK int sock_send_from_caller(SockCommon* socket, const uint8_t* data, int16_t count) {return 0;}
WEAK int sock_set_rx_buffer(SockCommon* socket, uint8_t* buffer, int16_t size) {return 0;}
WEAK void sock_set_mode(SockCommon* socket, uint16_t value) {}
WEAK void sock_push(SockCommon* socket) {}
WEAK void sock_mark_push(SockCommon* socket) {}
WEAK int sock_bytes_ready(SockCommon* socket) {return 0;}
WEAK int sock_is_connected(SockCommon* socket) {return 0;}
WEAK void sock_start_close(SockCommon* socket) {}
WEAK int sock_active_kind(SockCommon* socket) {return 0;}
// Both texts are null, not empty strings, so a caller printing them gets no text to print.
WEAK const char* sock_state_text(SockCommon* socket) {return nullptr;}
WEAK const char* sock_error_text(SockCommon* socket) {return nullptr;}
WEAK int sock_peer_address(SockCommon* socket, void* destination, int* length) {return 0;}
WEAK int sock_local_address(SockCommon* socket, void* destination, int* length) {return 0;}
WEAK void sock_set_yield(SockCommon* socket, YieldHook hook) {}
WEAK int tcp_sock_is_listed(TcpSocket* socket) {return 0;}
WEAK int sock_put_line(SockCommon* socket, const char* text) {return 0;}
WEAK int sock_Printf(SockCommon* socket, const char* format, ...) {return 0;}
// Writes nothing into buffer; since take_talk_line sets text[0] to '\0' before calling, a complete
// line then comes back as TalkLine::whole with empty text.
WEAK int sock_get_line(SockCommon* socket, char* buffer, int size) {return 0;}
WEAK void sock_ack_consumed(SockCommon* socket) {}
WEAK int sock_read_formatted(SockCommon* socket, const char* format, ...) {return 0;}
// All three waits return 0 at once and never write *status.
WEAK int sock_wait_connected(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {return 0;}
WEAK int sock_wait_readable(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {return 0;}
WEAK int sock_wait_finished(SockCommon* socket, uint16_t seconds, WaitCheck check, int* status) {return 0;}
WEAK void sock_set_deadline(SockCommon* socket, uint16_t seconds) {}
WEAK int sock_deadline_passed(SockCommon* socket) {return 0;}
WEAK int tcp_past_handshake(TcpSocket* socket) {return 0;}
// The text helpers below that return char* give null instead of the buffer passed in, so chaining
// on their result gets null.
WEAK char* addr_to_text(char* buffer, IpAddr address) {return nullptr;}
// text_to_addr, numeric_to_addr and dns_resolve all give address 0 for any text.
WEAK IpAddr text_to_addr(const char* text) {return 0;}
WEAK bool is_addr_text(const char* text) {return false;}
WEAK IpAddr numeric_to_addr(const char* text) {return 0;}
WEAK char* strip_line_end(char* text) {return nullptr;}
WEAK IpAddr dns_resolve(char* text) {return 0;}
WEAK IpAddr get_my_ip() {return 0;}
WEAK IpAddr set_my_ip(IpAddr address) {return 0;}
WEAK char* get_domains_list(char* buffer, int size) {return nullptr;}
WEAK char* set_domains_list(char* text) {return nullptr;}
WEAK char* get_hostname(char* buffer, int size) {return nullptr;}
WEAK char* set_hostname(char* text) {return nullptr;}
WEAK void sock_print_peer(SockCommon* socket) {}
WEAK uint16_t host_to_net16(uint16_t value) {return 0;}
WEAK uint16_t net_to_host16(uint16_t value) {return 0;}
WEAK uint32_t host_to_net32(uint32_t value) {return 0;}
WEAK uint32_t net_to_host32(uint32_t value) {return 0;}
WEAK IpAddr dns_resolve_name(const char* name) {return 0;}
WEAK int bootp_configure() {return 0;}
WEAK TransportHook transmit_hook{};
WEAK TransportHook receive_hook{};
WEAK void trace_start() {}
WEAK void trace_add_secret(const char* secret) {}
WEAK void host_console_char(char c) {}
// The tick count stays at 0 for every call, so time never moves forward here.
WEAK uint32_t host_tick_count() {return 0;}
WEAK void host_clock_use_virtual(uint32_t start_tick) {}
WEAK void host_clock_set(uint32_t tick) {}
WEAK void host_clock_advance(uint32_t ticks) {}
WEAK bool host_clock_is_virtual() {return false;}
WEAK void host_set_break_routine(HostBreakRoutine routine) {}
WEAK int host_key_status() {return 0;}
WEAK void host_keyboard_enable(bool on) {}
WEAK void host_raise_break() {}
WEAK void host_idle() {}
WEAK void host_busy() {}
// Never returns: it spins in an empty loop and ignores status, so no caller resumes after asking
// to exit.
WEAK void host_exit_now(int status) {for(;;){}}
// With null here for both names, default_path in config_file.cpp skips the environment and tries
// the program's own path.
WEAK const char* host_getenv(const char* name) {return nullptr;}
// Answering false leaves buffer unwritten, so default_path ends with the bare name ZEPNET.CFG.
WEAK bool host_program_path(char* buffer, size_t size) {return false;}
// Handle 0 is not below 0, so open_config counts the file as opened; host_file_read_byte then
// answers 0, not 1, so config_read's byte loop stops at once and nothing is applied.
WEAK int host_file_open_read(const char* path) {return 0;}
WEAK int host_file_read_byte(int handle, uint8_t* byte) {return 0;}
WEAK int host_file_create(const char* path) {return 0;}
WEAK int host_file_write(int handle, const void* data, size_t count) {return 0;}
WEAK int host_file_duplicate(int handle) {return 0;}
WEAK void host_file_close(int handle) {}
WEAK int64_t host_disk_free_bytes() {return 0;}
WEAK void host_screen_flags(int row, uint16_t tcp_flags) {}
// Gives a value-initialised PktVector for any interrupt number.
WEAK PktVector pktdrv_read_vector(unsigned number) {return {};}
WEAK void pktdrv_set_vector(unsigned number, PktVector vector) {}
WEAK void pktdrv_interrupt(unsigned number, PktRegisters& regs) {}
// Delivers no frames and returns 0 for any max_frames.
WEAK int pktdrv_deliver(int max_frames) {return 0;}
WEAK int pktdrv_wait_fd() {return 0;}
WEAK void pktdrv_reset() {}
WEAK bool host_load_resident_driver() {return false;}
// Both hook pointers are ignored; nothing is stored.
WEAK void pktdrv_set_driver_hooks(int (*deliver)(int), int (*wait_fd)()) {}
