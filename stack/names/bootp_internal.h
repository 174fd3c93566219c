// BOOTP's own routines, shared by its files, the tests and the fuzz target.
#pragma once

#include <cstdint>

#include "zepnet.h"

constexpr int BOOTP_MESSAGE_SIZE = 300;
constexpr int BOOTP_OPTIONS_START = 240;
constexpr uint16_t BOOTP_CLIENT_PORT = 68;
constexpr uint16_t BOOTP_SERVER_PORT = 67;

// Writes the 300-byte request for seed s (the previous my_ip): op, hardware
// type and length, xid = s in its memory order, secs 1, chaddr, the cookie.
void bootp_build_request(uint8_t* request, IpAddr seed);

// True when a received reply of length bytes is one to take: at least 300
// bytes and the request's xid.
bool bootp_reply_acceptable(const uint8_t* reply, int length, const uint8_t* request);

// Takes a 300-byte reply: my_ip = yiaddr, and with the magic cookie the
// vendor options (mask, first router, nameservers, cookie servers, host
// name). Reads nothing outside the 300 bytes.
void bootp_take_reply(const uint8_t* reply);

// The vendor option walk alone, from offset 240 to the end of the 300 bytes.
void bootp_read_options(const uint8_t* reply);
