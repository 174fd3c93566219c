// ICMP internals shared by its input and output files.
#pragma once

#include <cstdint>

constexpr uint16_t ICMP_HEADER = 8;
constexpr int ICMP_CHECKSUM = 2;

constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_UNREACHABLE = 3;
constexpr uint8_t ICMP_SOURCE_QUENCH = 4;
constexpr uint8_t ICMP_REDIRECT = 5;
constexpr uint8_t ICMP_ECHO_REQUEST = 8;
constexpr uint8_t ICMP_TIME_EXCEEDED = 11;
constexpr uint8_t ICMP_PARAMETER_PROBLEM = 12;
constexpr uint8_t ICMP_TIMESTAMP_REQUEST = 13;
constexpr uint8_t ICMP_TIMESTAMP_REPLY = 14;
constexpr uint8_t ICMP_INFO_REQUEST = 15;
constexpr uint8_t ICMP_INFO_REPLY = 16;

constexpr uint8_t ICMP_TTL = 250;

// Kinds of error passed to TCP.
constexpr int ICMP_KIND_UNREACHABLE = 1;
constexpr int ICMP_KIND_QUENCH = 2;
constexpr int ICMP_KIND_REDIRECT = 5;

// Answers an echo request: the received ICMP message of message_length
// bytes, inside the datagram at ip.
void icmp_echo_reply(const uint8_t* ip, const uint8_t* message, uint16_t message_length);
