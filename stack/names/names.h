// Names: host names and addresses, the host settings calls, DNS and BOOTP.
#pragma once

#include <cstdint>

#include "socket/socket.h"

IpAddr dns_resolve(char* text);
IpAddr get_my_ip();
IpAddr set_my_ip(IpAddr address);
char* get_domains_list(char* buffer, int size);
char* set_domains_list(char* text);
char* get_hostname(char* buffer, int size);
char* set_hostname(char* text);
void sock_print_peer(SockCommon* socket);
// The name half of dns_resolve: asks the nameservers; 0 on failure.
IpAddr dns_resolve_name(const char* name);
int bootp_configure();

// Puts DNS and BOOTP back to the state the program is loaded with (tests
// only; net_reset calls it).
void names_reset();
