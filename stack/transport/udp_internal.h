// UDP internals shared by its send, input and socket files.
#pragma once

#include <cstdint>

#include "transport/udp.h"

constexpr uint16_t UDP_HEADER = 8;
constexpr int UDP_SOURCE_PORT = 0;
constexpr int UDP_DESTINATION_PORT = 2;
constexpr int UDP_LENGTH = 4;
constexpr int UDP_CHECKSUM = 6;

constexpr uint8_t UDP_TTL = 254;
constexpr int16_t UDP_RX_CAPACITY = 2048;

// The most payload one datagram carries: what fits in a 1500-byte link
// payload behind a 20-byte IP header and the UDP header.
constexpr uint16_t UDP_MAX_PAYLOAD = 1500 - 20 - UDP_HEADER;

// The ones'-complement sum over the pseudo-header followed by the UDP header
// and data (length bytes at udp), not complemented.
uint16_t udp_checksum_sum(const PseudoHeader& pseudo, const uint8_t* udp, uint16_t length);

// Put the IP identification counter and the trace hooks back to their
// load-time values (tests only).
void transport_hooks_reset();
