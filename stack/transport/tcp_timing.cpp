// Round-trip estimation (Jacobson's smoothed mean and deviation, kept in
// ticks times 8 and times 4) and the congestion window.
#include "transport/tcp_internal.h"

void tcp_rtt_sample(TcpSocket* socket) {
    int32_t m = static_cast<int32_t>(deadline_ticks(0) - socket->rtt_start);
    if (m >= 0) {
        // The estimators wrap at 16 bits; adding only the low half of m
        // gives the same result without a 32-bit overflow on a huge sample.
        m -= socket->vj_sa >> 3;
        socket->vj_sa = static_cast<uint16_t>(socket->vj_sa + static_cast<uint16_t>(m));
        if (m < 0) m = -m;
        m -= socket->vj_sd >> 2;
        socket->vj_sd = static_cast<uint16_t>(socket->vj_sd + static_cast<uint16_t>(m));
        if (socket->vj_sa > 1440) socket->vj_sa = 1440;
        if (socket->vj_sd > 360) socket->vj_sd = 360;
    }
    socket->rto =
        static_cast<uint16_t>(static_cast<uint16_t>((socket->vj_sa >> 2) + socket->vj_sd + 1) >> 1);
}

void tcp_cwnd_grow(TcpSocket* socket) {
    // One more segment after cwnd + 1 acceptable segments; cwnd is 8 bits
    // wide and stops at 255 rather than wrapping to 0.
    uint8_t counted = socket->cwnd_count;
    socket->cwnd_count = static_cast<uint8_t>(counted + 1);
    if (counted >= socket->cwnd) {
        if (socket->cwnd < 255) ++socket->cwnd;
        socket->cwnd_count = 0;
    }
}

void tcp_cwnd_cut(TcpSocket* socket) {
    // Three quarters of cwnd + 1: 1 stays 1, 4 becomes 3, 10 becomes 8.
    socket->cwnd = static_cast<uint8_t>(((socket->cwnd + 1) * 3) >> 2);
    if (socket->cwnd == 0) socket->cwnd = 1;
    socket->cwnd_count = 0;
}
