// BOOTP's own routines, shared by its files, the tests and the fuzz target.
#pragma once

#include <cstdint>

#include "names/names.h"

constexpr int BOOTP_MESSAGE_SIZE = 300;
constexpr int BOOTP_OPTIONS_START = 240;
constexpr uint16_t BOOTP_CLIENT_PORT = 68;
constexpr uint16_t BOOTP_SERVER_PORT = 67;

// Writes the 300-byte request for seed s (the previous my_ip): op, hardware
// type and length, xid = s in its memory order, secs 1, chaddr, the cookie.
void bootp_build_request(uint8_t* request, IpAddr seed);

// True when a received reply of length bytes is one to take: at least 300
// bytes, op = reply, the request's xid, and an offered address that a host
// can have (bootp_address_usable).
bool bootp_reply_acceptable(const uint8_t* reply, int length, const uint8_t* request);

// False for addresses no host can take as its own: 0.x (this network),
// 127.x (loopback), 224.x to 239.x (multicast) and 240.x up (reserved, and
// the limited broadcast 255.255.255.255).
bool bootp_address_usable(IpAddr address);

// The receive handler of the BOOTP socket while bootp_configure waits: a
// datagram is kept only when it is an acceptable reply to the request in
// flight and no acceptable one is waiting yet.
int bootp_take_datagram(SockCommon* socket, uint8_t* data, int16_t length,
                        const PseudoHeader* pseudo, const uint8_t* udp);

// Takes a 300-byte reply: my_ip = yiaddr, and with the magic cookie the
// vendor options (mask, first router, nameservers, cookie servers, host
// name). Reads nothing outside the 300 bytes.
void bootp_take_reply(const uint8_t* reply);

// The vendor option walk alone, from offset 240 to the end of the 300 bytes.
void bootp_read_options(const uint8_t* reply);

// Put BOOTP's state back to its load-time value (tests only).
void bootp_reset();
