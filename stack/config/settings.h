// The stack-wide settings every layer reads, with the values the program is
// loaded with. The configuration file and BOOTP change them; the programs
// read and set a few of them (zepnet.h includes this header).
#pragma once

#include <cstdint>

#include "core/records.h"

// How many addresses a server list (NAMESERVER, COOKIE) holds.
constexpr int SERVER_LIST_CAPACITY = 10;
// Name, value and path buffers hold 79 characters and a terminator.
constexpr int CONFIG_TEXT_SIZE = 80;
// The store HOSTNAME copies into by default.
constexpr int CONFIG_HOSTNAME_STORE_SIZE = 52;

struct ConfigSettings {
    char hostname_store[CONFIG_HOSTNAME_STORE_SIZE] = "";
    char domains_store[CONFIG_TEXT_SIZE] = "";

    IpAddr my_ip = 0;
    EthAddr my_hw_addr{};           // the driver's station address, once the link is up
    IpAddr netmask = 0xFFFFFE00;    // 255.255.254.0
    IpAddr nameservers[SERVER_LIST_CAPACITY] = {};
    int16_t nameserver_count = 0;
    IpAddr cookie_servers[SERVER_LIST_CAPACITY] = {};
    int16_t cookie_server_count = 0;
    char* domains_list = nullptr;
    // Points into this record's own store; a copy of the record still
    // points into the store it was copied from (config_reset re-points it).
    char* hostname = hostname_store;
    int16_t sock_delay = 30;
    int16_t mss = 1400;
    IpAddr bootp_server = 0xFFFFFFFF;
    int16_t bootp_timeout = 30;
    int16_t domain_timeout = 0;     // 0: four times sock_delay
    int16_t inactive_timeout = 0;   // 0: never
    int16_t multihomes = 0;
    int16_t use_bootp = 0;
};
extern ConfigSettings config_settings;

// The settings under the names every layer and program uses.
inline IpAddr& my_ip = config_settings.my_ip;
inline EthAddr& my_hw_addr = config_settings.my_hw_addr;
inline IpAddr& netmask = config_settings.netmask;
inline IpAddr (&nameservers)[SERVER_LIST_CAPACITY] = config_settings.nameservers;
inline int16_t& nameserver_count = config_settings.nameserver_count;
inline IpAddr (&cookie_servers)[SERVER_LIST_CAPACITY] = config_settings.cookie_servers;
inline int16_t& cookie_server_count = config_settings.cookie_server_count;
inline char*& domains_list = config_settings.domains_list;
inline char*& hostname = config_settings.hostname;
inline int16_t& sock_delay = config_settings.sock_delay;
inline int16_t& mss = config_settings.mss;
inline IpAddr& bootp_server = config_settings.bootp_server;
inline int16_t& bootp_timeout = config_settings.bootp_timeout;
inline int16_t& domain_timeout = config_settings.domain_timeout;
inline int16_t& inactive_timeout = config_settings.inactive_timeout;
inline int16_t& multihomes = config_settings.multihomes;
inline int16_t& use_bootp = config_settings.use_bootp;
