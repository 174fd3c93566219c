// Data that arrives after a gap is kept in the free part of the receive
// buffer, at its distance from rcv_nxt, and noted in a short sorted list of
// ranges. When the gap fills, the ranges it reaches join the unread data
// without being copied again.
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

void tcp_range_remove(TcpSocket* socket, int first, int count) {
    int after = socket->rx_range_count - first - count;
    if (after > 0)
        std::memmove(&socket->rx_ranges[first], &socket->rx_ranges[first + count],
                     static_cast<size_t>(after) * sizeof(TcpRange));
    socket->rx_range_count = static_cast<uint8_t>(socket->rx_range_count - count);
}

}  // namespace

int tcp_hold_out_of_order(TcpSocket* socket, uint32_t offset, const uint8_t* data, int count) {
    // Only what lies inside the window we offer; that window never
    // shrinks, so whatever was held still fits as unread data grows.
    int room = socket->rx_capacity - socket->rx_len;
    if (socket->rx_len < 0 || offset >= static_cast<uint32_t>(room) || count <= 0) return 0;
    int start = static_cast<int>(offset);
    if (count > room - start) count = room - start;
    int end = start + count;

    // The ranges that overlap or touch [start, end) merge with it.
    int n = socket->rx_range_count;
    int first = 0;
    while (first < n && socket->rx_ranges[first].offset + socket->rx_ranges[first].length < start)
        ++first;
    int last = first;
    while (last < n && socket->rx_ranges[last].offset <= end) ++last;
    if (first == last && n == TCP_RANGE_COUNT) return 0;  // no range free for a new island

    int merged_start = start;
    int merged_end = end;
    if (last > first) {
        if (socket->rx_ranges[first].offset < merged_start) merged_start = socket->rx_ranges[first].offset;
        const TcpRange& tail = socket->rx_ranges[last - 1];
        if (tail.offset + tail.length > merged_end) merged_end = tail.offset + tail.length;
    }

    int span = tcp_rx_held_extent(socket);
    if (end > span) span = end;
    uint8_t* at = tcp_rx_tail(socket, span);
    std::memcpy(at + start, data, static_cast<size_t>(count));

    if (last > first) {
        tcp_range_remove(socket, first + 1, last - first - 1);
    } else {
        std::memmove(&socket->rx_ranges[first + 1], &socket->rx_ranges[first],
                     static_cast<size_t>(n - first) * sizeof(TcpRange));
        ++socket->rx_range_count;
    }
    socket->rx_ranges[first] = TcpRange{static_cast<uint16_t>(merged_start),
                                        static_cast<uint16_t>(merged_end - merged_start)};
    return count;
}

int tcp_join_held(TcpSocket* socket, int advanced) {
    int reached = advanced;
    int gone = 0;
    while (gone < socket->rx_range_count && socket->rx_ranges[gone].offset <= reached) {
        int range_end = socket->rx_ranges[gone].offset + socket->rx_ranges[gone].length;
        if (range_end > reached) reached = range_end;
        ++gone;
    }
    tcp_range_remove(socket, 0, gone);
    for (int i = 0; i < socket->rx_range_count; ++i)
        socket->rx_ranges[i].offset = static_cast<uint16_t>(socket->rx_ranges[i].offset - reached);
    return reached - advanced;
}
