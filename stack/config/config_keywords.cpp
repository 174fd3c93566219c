// The keyword table: what each configuration name does with its value.
#include <cctype>
#include <cstring>

#include "config/config_internal.h"
#include "config/config.h"

namespace {

// A host name or address through the installed name lookup; without one,
// only a dotted address is read.
IpAddr address_value(char* value) {
    if (config_name_lookup != nullptr) return config_name_lookup(value);
    return numeric_to_addr(value);
}

// Numbers read like atoi into a 16-bit word.
int16_t number_value(const char* value) {
    return static_cast<int16_t>(core_decimal_value(value));
}

void keyword_my_ip(char* value) {
    if (value[0] == 'B' || value[0] == 'b') {
        use_bootp = 1;
    } else {
        my_ip = address_value(value);
    }
}

void keyword_netmask(char* value) { netmask = address_value(value); }
void keyword_gateway(char* value) {
    if (config_gateway_add != nullptr) config_gateway_add(value, 0);
}

void keyword_nameserver(char* value) {
    server_list_add(&nameserver_count, SERVER_LIST_CAPACITY, nameservers, address_value(value));
}

void keyword_cookie(char* value) {
    server_list_add(&cookie_server_count, SERVER_LIST_CAPACITY, cookie_servers,
                    address_value(value));
}

void keyword_domainslist(char* value) {
    size_t length = strnlen(value, sizeof config_domains_store - 1);
    std::memcpy(config_domains_store, value, length);
    config_domains_store[length] = '\0';
    domains_list = config_domains_store;
}

// Copies into whatever hostname points at (a program may have lent its own
// buffer): at most 50 characters and a terminator.
void keyword_hostname(char* value) {
    if (hostname == nullptr) return;
    size_t length = strnlen(value, CONFIG_HOSTNAME_LENGTH);
    std::memcpy(hostname, value, length);
    hostname[length] = '\0';
}

void keyword_sockdelay(char* value) { sock_delay = number_value(value); }

// ETHIP = ethernet-address,ip-address: sets my_ip only on the host with that
// Ethernet address.
void keyword_ethip(char* value) {
    EthAddr address{};
    const char* rest = ether_text_to_addr(value, &address);
    if (rest == nullptr) return;
    if (block_compare(address.bytes, my_hw_addr.bytes, sizeof address.bytes) != 0) return;
    my_ip = numeric_to_addr(rest);
}

// MSS = bytes, held to what both ends can live with (see MSS_SMALLEST and
// MSS_LARGEST); the whole number is compared before it is cut to 16 bits.
void keyword_mss(char* value) {
    int32_t bytes = static_cast<int32_t>(core_decimal_value(value));
    if (bytes < MSS_SMALLEST) bytes = MSS_SMALLEST;
    if (bytes > MSS_LARGEST) bytes = MSS_LARGEST;
    mss = static_cast<int16_t>(bytes);
}
void keyword_bootp(char* value) { bootp_server = address_value(value); }
void keyword_bootpto(char* value) { bootp_timeout = number_value(value); }
void keyword_domainto(char* value) { domain_timeout = number_value(value); }
void keyword_inactive(char* value) { inactive_timeout = number_value(value); }
void keyword_multihomes(char* value) { multihomes = number_value(value); }

void keyword_print(char* value) {
    console_text(value);
    console_text("\n\r");
}

// INCLUDE = [?]file: reads the file at this point. The file is test-opened
// first; one that cannot be opened is reported (unless the name began with
// "?") and skipped. Nesting deeper than CONFIG_INCLUDE_DEPTH, or more than
// CONFIG_INCLUDE_FILES files in one reading, counts as a file that cannot be
// opened, which stops a file that includes itself.
void keyword_include(char* value) {
    bool silent = value[0] == '?';
    const char* name = silent ? value + 1 : value;
    bool allowed = config_read_depth < CONFIG_INCLUDE_DEPTH && config_files_read < CONFIG_INCLUDE_FILES;
    int handle = allowed ? host_file_open_read(name) : -1;
    if (handle < 0) {
        if (!silent) {
            console_text("\n\rUnable to open '");
            console_text(name);
            console_text("'\n\r");
        }
        return;
    }
    host_file_close(handle);
    config_read(name);
}

// DEBUG.PCAP = file: the pcap trace of every frame. ZEPNET_PCAP, when it is
// set, takes precedence over the file's choice.
void keyword_debug_pcap(char* value) {
    const char* chosen = host_getenv("ZEPNET_PCAP");
    if (chosen != nullptr && chosen[0] != '\0') return;
    if (config_pcap_open != nullptr) config_pcap_open(value);
}

struct Keyword {
    const char* name;
    void (*apply)(char* value);
};

// Searched in this order.
const Keyword keywords[] = {
    {"MY_IP", keyword_my_ip},
    {"NETMASK", keyword_netmask},
    {"GATEWAY", keyword_gateway},
    {"NAMESERVER", keyword_nameserver},
    {"COOKIE", keyword_cookie},
    {"DOMAINSLIST", keyword_domainslist},
    {"HOSTNAME", keyword_hostname},
    {"SOCKDELAY", keyword_sockdelay},
    {"ETHIP", keyword_ethip},
    {"MSS", keyword_mss},
    {"BOOTP", keyword_bootp},
    {"BOOTPTO", keyword_bootpto},
    {"DOMAINTO", keyword_domainto},
    {"INACTIVE", keyword_inactive},
    {"MULTIHOMES", keyword_multihomes},
    {"PRINT", keyword_print},
    {"INCLUDE", keyword_include},
    {"DEBUG.PCAP", keyword_debug_pcap},
};

}  // namespace

// Applies one name = value pair. The name is upper-cased in place; names
// not in the table go to config_hook when one is installed.
void config_apply(char* name, char* value) {
    for (char* p = name; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const Keyword& keyword : keywords) {
        if (std::strcmp(name, keyword.name) == 0) {
            keyword.apply(value);
            return;
        }
    }
    if (config_hook != nullptr) config_hook(name, value);
}
