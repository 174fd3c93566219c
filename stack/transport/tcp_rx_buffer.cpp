// A connection's receive buffer: unread data runs from rx_data for rx_len
// bytes, and rx_data moves on as the program reads, so a read never moves
// what is left. Only when new data would run past the end of the buffer is
// the unread (and held out-of-order) data moved down to its start.
#include <cstring>

#include "transport/tcp_internal.h"

namespace {

uint8_t* tcp_rx_start(TcpSocket* socket) {
    // A record whose buffer was set by hand has no base yet: the unread
    // data then still starts at the buffer's first byte.
    if (socket->rx_base == nullptr) socket->rx_base = socket->rx_data;
    return socket->rx_base;
}

}  // namespace

int tcp_rx_held_extent(const TcpSocket* socket) {
    if (socket->rx_range_count == 0) return 0;
    const TcpRange& last = socket->rx_ranges[socket->rx_range_count - 1];
    return last.offset + last.length;
}

uint8_t* tcp_rx_tail(TcpSocket* socket, int span) {
    uint8_t* base = tcp_rx_start(socket);
    uint8_t* end = socket->rx_data + socket->rx_len;
    if (end + span > base + socket->rx_capacity && socket->rx_data != base) {
        int keep = socket->rx_len + tcp_rx_held_extent(socket);
        std::memmove(base, socket->rx_data, static_cast<size_t>(keep));
        socket->rx_data = base;
        end = base + socket->rx_len;
    }
    return end;
}

void tcp_rx_consume(TcpSocket* socket, int count) {
    uint8_t* base = tcp_rx_start(socket);
    int unread = socket->rx_len > 0 ? socket->rx_len : 0;
    if (count >= unread) {
        socket->rx_len = 0;
        // Nothing held behind: the next data may start at the front again.
        if (socket->rx_range_count == 0)
            socket->rx_data = base;
        else
            socket->rx_data += unread;
        return;
    }
    socket->rx_data += count;
    socket->rx_len = static_cast<int16_t>(unread - count);
}
