// The configuration: the stack-wide settings every layer reads, and the
// reader of the configuration file that sets them.
#pragma once

#include <cstdint>

#include "config/settings.h"
#include "core/core.h"

using ConfigHook = int (*)(const char* name, const char* value);

// The keywords whose values reach above the configuration: a host name or
// address (the name lookup; without one only dotted addresses are read), a
// GATEWAY line, and DEBUG.PCAP. The start-up installs the routines of the
// layers that own them.
using NameLookup = IpAddr (*)(char* text);
using GatewayHook = void (*)(char* text, IpAddr ip);
using PcapHook = int (*)(const char* path);

// The routines the configuration calls out to: config_hook sees every
// name = value pair first; the others as above.
struct ConfigHooks {
    ConfigHook config_hook = nullptr;
    NameLookup name_lookup = nullptr;
    GatewayHook gateway_add = nullptr;
    PcapHook pcap_open = nullptr;
};
extern ConfigHooks config_hooks;

inline ConfigHook& config_hook = config_hooks.config_hook;
inline NameLookup& config_name_lookup = config_hooks.name_lookup;
inline GatewayHook& config_gateway_add = config_hooks.gateway_add;
inline PcapHook& config_pcap_open = config_hooks.pcap_open;

int config_read(const char* file_name);
void config_apply(char* name, char* value);
void server_list_add(int16_t* count, int16_t capacity, IpAddr* list, IpAddr address);
const char* ether_text_to_addr(const char* text, EthAddr* address);

// The bounds of the mss setting and of a peer's MSS option: at least 64
// data bytes a segment (with 0 no data byte could ever leave), and for the
// setting no more than a full-size segment that one receive slot (1500
// bytes) can hold behind its 14-byte link header and the two 20-byte headers.
constexpr int16_t MSS_SMALLEST = 64;
constexpr int16_t MSS_LARGEST = 1500 - 14 - 20 - 20;

// Puts the settings and the file reader back to the state the program is loaded with (tests
// only; net_reset calls it).
void config_reset();
