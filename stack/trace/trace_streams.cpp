// Following byte streams so that a secret split across datagrams is masked
// too: with a small segment size a password arrives a few bytes at a time.
// Each stream (protocol, source and destination address and port) keeps its
// last bytes and where they end; the next payload is joined to the part of
// them that directly precedes it and searched as one. The table is fixed;
// when it is full the stream used longest ago gives way.
#include <cstring>

#include "trace/trace_internal.h"

namespace {

constexpr uint8_t TCP_SYN = 0x02;

struct TraceStream {
    bool used;
    uint8_t protocol;
    IpAddr source;
    IpAddr destination;
    uint16_t source_port;
    uint16_t destination_port;
    uint32_t end;            // sequence number just past the kept bytes
    uint32_t last_use;
    int tail_length;
    uint8_t tail[TRACE_STREAM_TAIL];
};

struct StreamTable {
    TraceStream streams[TRACE_STREAM_CAPACITY]{};
    uint32_t use_counter = 0;
    // The kept bytes, then the payload, and their marks.
    uint8_t joined[TRACE_STREAM_TAIL + TX_FRAME_SIZE] = {};
    uint8_t joined_mask[TRACE_STREAM_TAIL + TX_FRAME_SIZE] = {};
};
StreamTable stream_table;

TraceStream (&streams)[TRACE_STREAM_CAPACITY] = stream_table.streams;
uint32_t& use_counter = stream_table.use_counter;
uint8_t (&joined)[TRACE_STREAM_TAIL + TX_FRAME_SIZE] = stream_table.joined;
uint8_t (&joined_mask)[TRACE_STREAM_TAIL + TX_FRAME_SIZE] = stream_table.joined_mask;

bool same_stream(const TraceStream& s, const TraceStream& key) {
    return s.used && s.protocol == key.protocol && s.source == key.source &&
           s.destination == key.destination && s.source_port == key.source_port &&
           s.destination_port == key.destination_port;
}

// The stream's record, or a fresh one (taking the place of the one used
// longest ago) with nothing kept.
TraceStream* stream_for(const TraceStream& key, uint32_t start) {
    TraceStream* oldest = &streams[0];
    for (TraceStream& s : streams) {
        if (same_stream(s, key)) return &s;
        if (!s.used || (oldest->used && s.last_use < oldest->last_use)) oldest = &s;
    }
    *oldest = key;
    oldest->used = true;
    oldest->end = start;
    oldest->tail_length = 0;
    return oldest;
}

}  // namespace

void trace_forget_streams() {
    std::memset(streams, 0, sizeof streams);
    use_counter = 0;
}

bool trace_mark_stream(const uint8_t* ip, const uint8_t* transport, const uint8_t* payload,
                       int length, uint8_t* mask) {
    if (length > TX_FRAME_SIZE) length = TX_FRAME_SIZE;
    TraceStream key{};
    key.protocol = ip[9];
    key.source = wire_get32(ip + 12);
    key.destination = wire_get32(ip + 16);
    key.source_port = wire_get16(transport);
    key.destination_port = wire_get16(transport + 2);

    TraceStream* stream = nullptr;
    uint32_t start = 0;
    if (key.protocol == IP_PROTOCOL_TCP) {
        // TCP data begins at the sequence number, one later on a SYN.
        start = wire_get32(transport + 4) + ((transport[13] & TCP_SYN) ? 1 : 0);
        stream = stream_for(key, start);
    } else {
        // Datagrams count as following one another.
        stream = stream_for(key, 0);
        start = stream->end;
    }
    stream->last_use = ++use_counter;

    // The kept bytes that directly precede the payload: none when it starts
    // outside them (a gap, or earlier than anything kept).
    uint32_t kept_start = stream->end - static_cast<uint32_t>(stream->tail_length);
    uint32_t offset = start - kept_start;
    int before = offset <= static_cast<uint32_t>(stream->tail_length) ? static_cast<int>(offset) : 0;

    std::memcpy(joined, stream->tail, static_cast<size_t>(before));
    std::memcpy(joined + before, payload, static_cast<size_t>(length));
    int total = before + length;
    bool ok = trace_mark_secrets(joined, total, joined_mask, true);
    std::memcpy(mask, joined_mask + before, static_cast<size_t>(length));

    // A retransmission that ends within the kept bytes leaves them as they
    // were. Anything else moves the stream on: new data, and also data far
    // from the kept bytes (the same ports used again by a new connection).
    uint32_t payload_end = start + static_cast<uint32_t>(length);
    uint32_t end_offset = payload_end - kept_start;
    bool within_kept = end_offset > 0 && end_offset <= static_cast<uint32_t>(stream->tail_length);
    if (!within_kept) {
        int keep = total < TRACE_STREAM_TAIL ? total : TRACE_STREAM_TAIL;
        std::memmove(stream->tail, joined + total - keep, static_cast<size_t>(keep));
        stream->tail_length = keep;
        stream->end = payload_end;
    }
    return ok;
}

// Back to the values the program is loaded with (for tests).
void trace_streams_reset() {
    stream_table = StreamTable{};
}
