// The stack-wide settings and their defaults. The configuration file and
// BOOTP change them; every layer reads them.
#include <cstring>

#include "config/config_internal.h"
#include "config/config.h"

char config_hostname_store[CONFIG_HOSTNAME_STORE_SIZE] = "";
char config_domains_store[CONFIG_TEXT_SIZE] = "";

IpAddr my_ip = 0;
EthAddr my_hw_addr{};           // the driver's station address, once the link is up
IpAddr netmask = 0xFFFFFE00;  // 255.255.254.0
IpAddr nameservers[SERVER_LIST_CAPACITY] = {};
int16_t nameserver_count = 0;
IpAddr cookie_servers[SERVER_LIST_CAPACITY] = {};
int16_t cookie_server_count = 0;
char* domains_list = nullptr;
char* hostname = config_hostname_store;
int16_t sock_delay = 30;
int16_t mss = 1400;
IpAddr bootp_server = 0xFFFFFFFF;
int16_t bootp_timeout = 30;
int16_t domain_timeout = 0;     // 0: four times sock_delay
int16_t inactive_timeout = 0;   // 0: never
int16_t multihomes = 0;
int16_t use_bootp = 0;
ConfigHook config_hook = nullptr;
NameLookup config_name_lookup = nullptr;
GatewayHook config_gateway_add = nullptr;
PcapHook config_pcap_open = nullptr;

// Back to the values the program is loaded with (for tests).
void config_settings_reset() {
    std::memset(config_hostname_store, 0, sizeof config_hostname_store);
    std::memset(config_domains_store, 0, sizeof config_domains_store);
    my_ip = 0;
    netmask = 0xFFFFFE00;
    for (IpAddr& server : nameservers) server = 0;
    nameserver_count = 0;
    for (IpAddr& server : cookie_servers) server = 0;
    cookie_server_count = 0;
    domains_list = nullptr;
    hostname = config_hostname_store;
    sock_delay = 30;
    mss = 1400;
    bootp_server = 0xFFFFFFFF;
    bootp_timeout = 30;
    domain_timeout = 0;
    inactive_timeout = 0;
    multihomes = 0;
    use_bootp = 0;
    config_hook = nullptr;
    config_name_lookup = nullptr;
    config_gateway_add = nullptr;
    config_pcap_open = nullptr;
    my_hw_addr = EthAddr{};
}
