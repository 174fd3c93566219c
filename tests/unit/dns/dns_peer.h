// A scripted nameserver on the fake driver: answers ARP for its addresses,
// records every DNS query the stack sends (when, to whom, with which ID and
// question) and lets the test decide what to answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

constexpr uint32_t NS1 = ip4(198, 51, 100, 53);
constexpr uint32_t NS2 = ip4(198, 51, 100, 54);

struct DnsQuery {
    uint32_t tick = 0;
    uint32_t server = 0;
    uint16_t source_port = 0, id = 0, flags = 0;
    std::string name;       // the question, dotted
    Bytes message;          // the whole UDP payload
    bool well_formed = false;
};

struct DnsRecord {
    std::string name;       // owner name, written uncompressed
    uint16_t type = 1;
    Bytes data;
};

// A reply echoing the query's ID and question.
Bytes dns_reply(const DnsQuery& query, uint8_t rcode, const std::vector<DnsRecord>& answers,
                uint16_t flags = 0x8180);
Bytes dns_name(const std::string& dotted);
Bytes a_data(uint32_t address);

// Decides the answers to one query: messages to send back (each becomes one
// datagram from the server's port 53 to the query's source port).
using DnsScript = std::function<std::vector<Bytes>(const DnsQuery& query)>;

struct DnsPeer {
    std::vector<DnsQuery> queries;
    std::vector<uint32_t> arp_targets;
    DnsScript script;
    std::vector<uint32_t> servers{NS1, NS2};

    explicit DnsPeer(DnsScript s);   // installs itself as the fake driver's peer
    std::vector<std::string> names_asked() const;
};

// The configuration for the tests: our address, the mask, and extra lines.
std::string dns_config(const std::string& extra);
