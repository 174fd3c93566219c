// Writing one trace record per traced datagram: the label and address line,
// the header lines, the dump, and a commit of the file after each record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/trace_internal.h"

// Indexed by TCP state number, one name for each of the 13 states from LISTEN to CLOSED;
// write_tcp_headers prints "?" for any state number past the end.
const char* const trace_state_names[13] = {
    "LISTEN", "SYNSENT", "SYNREC",  "ESTAB",   "ESTCLOSE", "FINWT1", "FINWT2",
    "CLOSWT", "CLOSING", "LASTACK", "TIMEWT", "CLOSEMSL", "CLOSED",
};

namespace {

// Indexed from the top bit of the flags byte down: loop index 0 tests 0x80. For flags 0x12, index
// 3 (0x10) gives "ACK" and index 6 (0x02) gives "SYN", so the line reads "ACK SYN ".
const char* const FLAG_NAMES[8] = {"??7", "??6", "URG", "ACK", "PSH", "RST", "SYN", "FIN"};

// Written in place of every field that comes from the socket when a TCP
// segment has none (a segment that matched no connection, and our resets).
constexpr const char* NO_SOCKET_FIELD = "-";

void text_unsigned(unsigned long value) {
    char scratch[TRACE_SCRATCH_SIZE];
    std::snprintf(scratch, sizeof scratch, "%lu", value);
    trace_text(scratch);
}

void text_signed(int32_t value) {
    char scratch[TRACE_SCRATCH_SIZE];
    std::snprintf(scratch, sizeof scratch, "%ld", static_cast<long>(value));
    trace_text(scratch);
}

void text_hex(uint32_t value) {
    char scratch[TRACE_SCRATCH_SIZE];
    std::snprintf(scratch, sizeof scratch, "%lx", static_cast<unsigned long>(value));
    trace_text(scratch);
}

void text_address(IpAddr address, uint16_t port) {
    char scratch[TRACE_SCRATCH_SIZE];
    trace_text(addr_to_text(scratch, address));
    trace_text(":");
    text_unsigned(port);
}

// With a socket, the peer address and port come first, then the local port behind a fixed 0.0.0.0.
// Without one, both ends come from the datagram: source address at ip+12 and destination at ip+16,
// source port at transport and destination port at transport+2.
void write_address_line(SockCommon* socket, const uint8_t* ip, const uint8_t* transport) {
    if (socket != nullptr) {
        text_address(socket->peer_ip, socket->peer_port);
        trace_text("   0.0.0.0:");
        text_unsigned(socket->local_port);
    } else {
        // The destination follows the source with the same separator as the
        // local end of the socket form.
        trace_text("NO SOCKET : ");
        text_address(wire_get32(ip + 12), wire_get16(transport));
        trace_text("   ");
        text_address(wire_get32(ip + 16), wire_get16(transport + 2));
    }
    trace_text("\n");
}

// Writes three lines: the socket's state and sequence numbers with the current time, then the
// segment's flags, sequence, acknowledgement and window, then the socket's timing fields. A null
// socket puts "-" in every socket field.
void write_tcp_headers(TcpSocket* socket, const uint8_t* tcp, uint16_t site) {
    trace_text("    TCP : ");
    if (socket != nullptr) {
        trace_text(socket->state < 13 ? trace_state_names[socket->state] : "?");
        trace_text("  (LSEQ: 0x");
        text_hex(socket->snd_una);
        trace_text("  LACK: 0x");
        text_hex(socket->rcv_nxt);
    } else {
        trace_text(NO_SOCKET_FIELD);
        trace_text("  (LSEQ: ");
        trace_text(NO_SOCKET_FIELD);
        trace_text("  LACK: ");
        trace_text(NO_SOCKET_FIELD);
    }
    trace_text(") NOW: ");
    // deadline_secs(0), a deadline zero seconds away, serves as the current time in seconds.
    text_signed(static_cast<int32_t>(deadline_secs(0)));

    trace_text("\n    TCP FLAGS : ");
    // Byte 13 of the TCP header holds the flags. Sequence is at offset 4, acknowledgement at 8 and
    // window at 14.
    uint8_t flags = tcp[13];
    for (int bit = 0; bit < 8; ++bit) {
        if (flags & (0x80 >> bit)) {
            trace_text(FLAG_NAMES[bit]);
            trace_text(" ");
        }
    }
    trace_text("  SEQ : 0x");
    text_hex(wire_get32(tcp + 4));
    trace_text("  ACK : 0x");
    text_hex(wire_get32(tcp + 8));
    trace_text("  WINDOW : ");
    text_unsigned(wire_get16(tcp + 14));

    trace_text("\n K_C : ");
    if (socket != nullptr) {
        text_unsigned(socket->resend_phase);
        trace_text("  VJ_SA : ");
        text_unsigned(socket->vj_sa);
        trace_text("  VJ_SD : ");
        text_unsigned(socket->vj_sd);
        trace_text("  RTO : ");
        text_unsigned(socket->rto);
        trace_text(" RTT : ");
        text_signed(static_cast<int32_t>(socket->retx_deadline));
        trace_text(" RTTDIFF : ");
        // Ticks left until the retransmit deadline, taken as signed so a passed deadline shows as
        // negative. A deadline of 1000 at tick 1040 prints -40.
        text_signed(static_cast<int32_t>(socket->retx_deadline - deadline_ticks(0)));
        trace_text(" UNHAPPY : ");
        text_unsigned(socket->unhappy);
    } else {
        // Same labels in the same order as the socket branch, so both forms of the line line up.
        const char* const labels[] = {"  VJ_SA : ", "  VJ_SD : ", "  RTO : ", " RTT : ",
                                      " RTTDIFF : ", " UNHAPPY : "};
        trace_text(NO_SOCKET_FIELD);
        for (const char* label : labels) {
            trace_text(label);
            trace_text(NO_SOCKET_FIELD);
        }
    }
    // A site of 0 means no source line to report.
    if (site != 0) {
        trace_text(" LINE : ");
        text_unsigned(site);
    }
    trace_text("\n");
}

// The trace file is created on first use. If it cannot be created, the program ends with exit code
// 3.
void open_file_or_end() {
    if (trace_file >= 0) return;
    trace_file = host_file_create(trace_file_name);
    if (trace_file < 0) {
        console_text("ERROR:unable to open debug file!\n");
        std::exit(3);
    }
}

// Closing a duplicate handle commits what has been written while trace_file stays open. If no
// duplicate can be made, the commit is skipped.
void commit_file() {
    int duplicate = host_file_duplicate(trace_file);
    if (duplicate >= 0) host_file_close(duplicate);
}

}  // namespace

// Text written before the file is open is dropped.
void trace_text(const char* text) {
    if (trace_file < 0) return;
    host_file_write(trace_file, text, std::strlen(text));
}

void trace_on_transmit(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                       uint16_t site, uint16_t datagram_bytes) {
    trace_record("Transmitted:", socket, ip, transport, site, datagram_bytes);
}

void trace_on_receive(SockCommon* socket, const uint8_t* ip, const uint8_t* transport,
                      uint16_t site, uint16_t datagram_bytes) {
    trace_record("Received:", socket, ip, transport, site, datagram_bytes);
}

// The lengths in the headers have not all been checked when a received
// datagram is traced: the payload length worked out from them counts as 0
// when negative and is cut to the bytes that lie inside the datagram.
void trace_record(const char* label, SockCommon* socket, const uint8_t* ip,
                  const uint8_t* transport, uint16_t site, uint16_t datagram_bytes) {
    // A 20-byte IP header is needed, and the transport header must start at or after it and within
    // the datagram.
    if (ip == nullptr || transport == nullptr || datagram_bytes < 20) return;
    long offset = transport - ip;
    if (offset < 20 || offset > datagram_bytes) return;
    int readable = datagram_bytes - static_cast<int>(offset);

    uint8_t protocol = ip[9];
    int header_length;
    int payload_length;
    if (protocol == IP_PROTOCOL_TCP) {
        if (!trace_proto_tcp || readable < 20) return;
        // The payload is the IP total length less both header lengths. A total of 60, IP header
        // nibble 5 (20 bytes) and data offset 8 (32 bytes) leaves 8.
        header_length = (transport[12] >> 4) * 4;
        payload_length = wire_get16(ip + 2) - (ip[0] & 15) * 4 - header_length;
    } else if (protocol == IP_PROTOCOL_UDP) {
        if (!trace_proto_udp || readable < 8) return;
        header_length = 8;
        // The UDP length field counts its own 8-byte header.
        payload_length = wire_get16(transport + 4) - 8;
    } else {
        return;
    }
    if (payload_length < 0) payload_length = 0;
    int payload_readable = readable - header_length;
    if (payload_readable < 0) payload_readable = 0;
    // With 40 readable bytes and a 32-byte header, a payload that the headers claim is 100 bytes
    // is cut to 8.
    if (payload_length > payload_readable) payload_length = payload_readable;

    // The file is opened for every datagram of a traced protocol, even when the next test writes
    // nothing.
    open_file_or_end();
    // Without header mode, only datagrams that carry payload make a record.
    if (!trace_mode_headers && payload_length == 0) return;

    trace_text(label);
    write_address_line(socket, ip, transport);
    if (trace_mode_headers) {
        if (protocol == IP_PROTOCOL_UDP)
            trace_text("UDP PACKET\n");
        else
            write_tcp_headers(static_cast<TcpSocket*>(socket), transport, site);
    }
    // The dump starts right after the transport header, and trace_dump masks secrets.
    if (trace_mode_dump) trace_dump(ip, transport, transport + header_length, payload_length);
    trace_text("\n");
    commit_file();
}
