// The resolver against a scripted nameserver on the fake driver, with the
// virtual clock: search steps, nameserver turns and time-outs, the checks a
// reply must pass, the overall bound and Ctrl-Break.
#include <gtest/gtest.h>

#include <set>

#include "dns_peer.h"

namespace {

constexpr uint32_t ANSWER = ip4(203, 0, 113, 7);

std::vector<Bytes> nxdomain(const DnsQuery& q) { return {dns_reply(q, 3, {})}; }

uint32_t ticks_for(unsigned seconds) { return seconds * 1165u / 64u; }

}  // namespace

// Which names are asked, in order, for each kind of name when every
// nameserver answers "no such name".
struct SearchCase {
    const char* label;
    const char* name;
    const char* domains;   // null: no DOMAINSLIST line
    std::vector<std::string> asked;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class DnsSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(DnsSearch, StepsFollowTheDomainList) {
    const SearchCase& c = GetParam();
    std::string extra = "NAMESERVER = 198.51.100.53\n";
    if (c.domains) extra += std::string("DOMAINSLIST = ") + c.domains + "\n";
    Harness h(dns_config(extra));
    DnsPeer peer(nxdomain);
    EXPECT_EQ(dns_resolve_name(c.name), 0u);
    EXPECT_EQ(peer.names_asked(), c.asked);
    for (const auto& q : peer.queries) {
        EXPECT_TRUE(q.well_formed);
        EXPECT_EQ(q.flags, 0x0100);
        EXPECT_GE(q.source_port, 1024);
    }
    EXPECT_EQ(udp_sockets, nullptr) << "the resolver's socket must not stay linked";
}

INSTANTIATE_TEST_SUITE_P(
    Names, DnsSearch,
    testing::Values(
        SearchCase{"Dotless", "host", "dept.example.edu",
                   {"host.dept.example.edu", "host.example.edu", "host.edu", "host"}},
        SearchCase{"TrailingDot", "host.", "dept.example.edu",
                   {"host.dept.example.edu", "host.example.edu", "host.edu", "host"}},
        SearchCase{"InnerAndTrailingDot", "host.dept.", "dept.example.edu",
                   {"host.dept", "host.dept", "host.dept", "host.dept"}},
        SearchCase{"InnerDot", "www.other", "dept.example.edu",
                   {"www.other.dept.example.edu", "www.other.example.edu", "www.other.edu",
                    "www.other"}},
        SearchCase{"NoDomainList", "host", nullptr, {"host"}},
        SearchCase{"LeadingJunkSkipped", " \t\x81host", nullptr, {"host"}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.label); });

// Query IDs and source ports come from the random source (RFC 5452): over a
// dozen turns they are not all the same, ports stay above the well-known
// ones, and the fixed values of old resolvers are not used throughout.
TEST(DnsSearch, QueryIdsAndSourcePortsAreNotFixed) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\nDOMAINSLIST = a.b.c.d.e.f.g.h.i.j.k\n"));
    DnsPeer peer(nxdomain);
    dns_resolve_name("host");
    ASSERT_EQ(peer.queries.size(), 12u);
    std::set<uint16_t> ids, ports;
    for (const auto& q : peer.queries) {
        ids.insert(q.id);
        ports.insert(q.source_port);
        EXPECT_GE(q.source_port, 1024);
    }
    EXPECT_GT(ids.size(), 6u);
    EXPECT_GT(ports.size(), 6u);
}

// Datagrams that arrive behind the answer, before the resolver reads it,
// do not replace it: the answer of the first try is taken. The receive pool
// holds five frames, so up to four can follow the answer in one poll.
struct StrayCase {
    const char* label;
    int count;                               // strays behind the answer
    Bytes (*stray)(const DnsQuery& q);
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.label; }

class DnsStrays : public testing::TestWithParam<StrayCase> {};

TEST_P(DnsStrays, AnswerOfTheFirstTryIsKept) {
    const StrayCase& c = GetParam();
    Harness h(dns_config("NAMESERVER = 198.51.100.53\n"));
    DnsPeer peer([&](const DnsQuery& q) -> std::vector<Bytes> {
        std::vector<Bytes> out{dns_reply(q, 0, {{q.name, 1, a_data(ANSWER)}})};
        for (int i = 0; i < c.count; ++i) out.push_back(c.stray(q));
        return out;
    });
    EXPECT_EQ(dns_resolve_name("www.example.edu"), ANSWER);
    EXPECT_EQ(peer.queries.size(), 1u);
    EXPECT_EQ(udp_sockets, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DnsStrays,
    testing::Values(
        StrayCase{"Junk", 1, [](const DnsQuery&) { return Bytes{1, 2, 3}; }},
        StrayCase{"OtherId", 1,
                  [](const DnsQuery& q) {
                      DnsQuery other = q;
                      other.id = static_cast<uint16_t>(q.id ^ 0x0101);
                      return dns_reply(other, 0, {{q.name, 1, a_data(ip4(203, 0, 113, 66))}});
                  }},
        StrayCase{"Query", 1, [](const DnsQuery& q) { return q.message; }},
        StrayCase{"OtherQuestion", 1,
                  [](const DnsQuery& q) {
                      DnsQuery other = q;
                      other.name = "evil.example";
                      return dns_reply(other, 0, {{other.name, 1, a_data(ip4(203, 0, 113, 66))}});
                  }},
        StrayCase{"FloodOfFour", 4, [](const DnsQuery&) { return Bytes(40, 0xEE); }}),
    [](const testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.label); });

// The first nameserver never answers: four tries 2, 4, 8 and 16 seconds
// apart, then the second; later steps ask only the second.
TEST(DnsTurns, SilentNameserverIsTriedFourTimesThenSkipped) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\nNAMESERVER = 198.51.100.54\n"
                         "DOMAINSLIST = example.edu\n"));
    DnsPeer peer([](const DnsQuery& q) -> std::vector<Bytes> {
        if (q.server == NS1) return {};
        return {dns_reply(q, 3, {})};
    });
    EXPECT_EQ(dns_resolve_name("host"), 0u);
    const auto& q = peer.queries;
    ASSERT_EQ(q.size(), 7u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].server, NS1);
        EXPECT_EQ(q[i].name, "host.example.edu");
    }
    const unsigned gaps[] = {2, 4, 8, 16};
    for (int i = 0; i < 4; ++i) {
        uint32_t gap = q[i + 1].tick - q[i].tick;
        EXPECT_NEAR(static_cast<double>(gap), ticks_for(gaps[i]), 3.0) << "after try " << i + 1;
    }
    EXPECT_EQ(q[4].server, NS2);
    EXPECT_EQ(q[4].name, "host.example.edu");
    EXPECT_EQ(q[5].server, NS2);
    EXPECT_EQ(q[5].name, "host.edu");
    EXPECT_EQ(q[6].server, NS2);
    EXPECT_EQ(q[6].name, "host");
}

// "No such name" counts as an answer: the next nameserver is asked the same
// name, then the next suffix; an A record ends the search.
TEST(DnsTurns, NoSuchNameMovesOnThenAnAnswerEndsIt) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\nNAMESERVER = 198.51.100.54\n"
                         "DOMAINSLIST = dept.example.edu\n"));
    DnsPeer peer([](const DnsQuery& q) -> std::vector<Bytes> {
        if (q.server == NS2 && q.name == "name.example.edu")
            return {dns_reply(q, 0, {{q.name, 1, a_data(ANSWER)}})};
        return {dns_reply(q, 3, {})};
    });
    EXPECT_EQ(dns_resolve_name("name"), ANSWER);
    ASSERT_EQ(peer.queries.size(), 4u);
    const std::pair<uint32_t, std::string> expected[] = {{NS1, "name.dept.example.edu"},
                                                         {NS2, "name.dept.example.edu"},
                                                         {NS1, "name.example.edu"},
                                                         {NS2, "name.example.edu"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(peer.queries[i].server, expected[i].first);
        EXPECT_EQ(peer.queries[i].name, expected[i].second);
    }
}

// What a single reply to the first query yields.
struct ReplyCase {
    const char* label;
    std::function<Bytes(const DnsQuery&)> reply;
    uint32_t result;
    size_t queries;   // 1 when the reply was taken, 4 when it was dropped
};

const ReplyCase reply_cases[] = {
        {"CnameBeforeA",
         [](const DnsQuery& q) {
             return dns_reply(q, 0, {{q.name, 5, dns_name("real.example.edu")},
                                     {"real.example.edu", 1, a_data(ANSWER)}});
         },
         ANSWER, 1},
        {"ARecordOfFiveBytesPassedOver",
         [](const DnsQuery& q) {
             Bytes five = a_data(ip4(203, 0, 113, 99));
             five.push_back(0);
             return dns_reply(q, 0, {{q.name, 1, five}, {q.name, 1, a_data(ANSWER)}});
         },
         ANSWER, 1},
        {"OnlyCname",
         [](const DnsQuery& q) { return dns_reply(q, 0, {{q.name, 5, dns_name("x.example")}}); },
         0, 1},
        {"ResponseBitClearDropped",
         [](const DnsQuery& q) { return dns_reply(q, 0, {{q.name, 1, a_data(ANSWER)}}, 0x0180); },
         0, 4},
        {"OtherIdDropped",
         [](const DnsQuery& q) {
             DnsQuery other = q;
             other.id = static_cast<uint16_t>(q.id + 1);
             return dns_reply(other, 0, {{q.name, 1, a_data(ANSWER)}});
         },
         0, 4},
        {"OtherQuestionDropped",
         [](const DnsQuery& q) {
             DnsQuery other = q;
             other.name = "evil.example";
             return dns_reply(other, 0, {{"evil.example", 1, a_data(ANSWER)}});
         },
         0, 4},
        {"QuestionInOtherCaseTaken",
         [](const DnsQuery& q) {
             DnsQuery upper = q;
             for (auto& c : upper.name) c = static_cast<char>(toupper(c));
             return dns_reply(upper, 0, {{upper.name, 1, a_data(ANSWER)}});
         },
         ANSWER, 1},
        {"CountBeyondMessage",
         [](const DnsQuery& q) {
             Bytes m = dns_reply(q, 0, {{q.name, 1, a_data(ANSWER)}});
             put16(m, 6, 9);
             m.resize(m.size() - 3);  // the A record's data cut short
             return m;
         },
         0, 1},
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }

class DnsReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(DnsReplies, OneReplyToTheFirstQuery) {
    const ReplyCase& c = GetParam();
    Harness h(dns_config("NAMESERVER = 198.51.100.53\n"));
    DnsPeer peer([&](const DnsQuery& q) -> std::vector<Bytes> { return {c.reply(q)}; });
    EXPECT_EQ(dns_resolve_name("www.example.edu"), c.result);
    EXPECT_EQ(peer.queries.size(), c.queries);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DnsReplies, testing::ValuesIn(reply_cases),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                             return std::string(info.param.label);
                         });

// Forged replies (another ID, another question) do not end the wait: the
// tries go on at their times and the genuine reply is taken.
TEST(DnsForgery, ForgeriesAreDroppedAndTheGenuineReplyTaken) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\n"));
    int count = 0;
    DnsPeer peer([&count](const DnsQuery& q) -> std::vector<Bytes> {
        ++count;
        if (count == 1) {
            DnsQuery other = q;
            other.id = static_cast<uint16_t>(q.id ^ 0x5555);
            return {dns_reply(other, 0, {{q.name, 1, a_data(ip4(203, 0, 113, 66))}})};
        }
        if (count == 2) {
            DnsQuery other = q;
            other.name = "pop.attacker.example";
            return {dns_reply(other, 0, {{other.name, 1, a_data(ip4(203, 0, 113, 67))}})};
        }
        return {dns_reply(q, 0, {{q.name, 1, a_data(ANSWER)}})};
    });
    EXPECT_EQ(dns_resolve_name("pop.example.edu"), ANSWER);
    ASSERT_EQ(peer.queries.size(), 3u);
    EXPECT_NEAR(static_cast<double>(peer.queries[1].tick - peer.queries[0].tick), ticks_for(2), 3.0);
    EXPECT_NEAR(static_cast<double>(peer.queries[2].tick - peer.queries[1].tick), ticks_for(4), 3.0);
    // One ID and one port for the whole turn, so a late reply to an earlier
    // try still counts.
    EXPECT_EQ(peer.queries[0].id, peer.queries[2].id);
    EXPECT_EQ(peer.queries[0].source_port, peer.queries[2].source_port);
}

// DOMAINTO 0 means four times SOCKDELAY, fixed at the first resolution; with
// silent nameservers the resolution ends at that bound.
TEST(DnsBounds, OverallDeadlineIsFourTimesSockDelay) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\nNAMESERVER = 198.51.100.54\n"
                         "DOMAINSLIST = a.example.edu\nSOCKDELAY = 10\n"));
    DnsPeer peer([](const DnsQuery&) { return std::vector<Bytes>{}; });
    uint32_t start = host_tick_count();
    EXPECT_EQ(dns_resolve_name("host"), 0u);
    uint32_t elapsed = host_tick_count() - start;
    EXPECT_EQ(domain_timeout, 40);
    EXPECT_GE(elapsed, ticks_for(40));
    EXPECT_LE(elapsed, ticks_for(40) + 10);
    // The remaining tries of the cut-off turn go out at once, and then
    // nobody is asked again.
    ASSERT_EQ(peer.queries.size(), 8u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(peer.queries[i].server, NS1);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(peer.queries[i].server, NS2);
    sock_delay = 5;
    EXPECT_EQ(domain_timeout, 40);
}

// Ctrl-Break while waiting for a reply fails the resolution at once and
// leaves break_interrupts_wait as it was.
TEST(DnsBounds, CtrlBreakEndsTheResolution) {
    Harness h(dns_config("NAMESERVER = 198.51.100.53\nNAMESERVER = 198.51.100.54\n"
                         "DOMAINSLIST = example.edu\n"));
    DnsPeer peer([](const DnsQuery& q) -> std::vector<Bytes> {
        if (q.server == NS1 && q.name == "host.example.edu") host_raise_break();
        return {};
    });
    h.clear_console();
    break_interrupts_wait = 0;
    uint32_t start = host_tick_count();
    EXPECT_EQ(dns_resolve_name("host"), 0u);
    EXPECT_LT(host_tick_count() - start, ticks_for(2));
    EXPECT_EQ(break_interrupts_wait, 0);
    EXPECT_EQ(break_seen, 0);
    EXPECT_NE(h.console().find("\n\rInterrupting\n\r"), std::string::npos);
    EXPECT_EQ(udp_sockets, nullptr);
    // Still running: the stack goes on working after the interruption.
    EXPECT_EQ(stack_started, 1);
}

// A label over 63 characters cannot be asked: nothing goes out for it and
// the resolution fails at once. 63 characters are fine.
struct LabelCase {
    const char* label;
    std::string name;
    bool sent;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.label; }

class DnsLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(DnsLabels, NothingMalformedIsSent) {
    const LabelCase& c = GetParam();
    Harness h(dns_config("NAMESERVER = 198.51.100.53\n"));
    DnsPeer peer(nxdomain);
    uint32_t start = host_tick_count();
    EXPECT_EQ(dns_resolve_name(c.name.c_str()), 0u);
    EXPECT_EQ(peer.queries.empty(), !c.sent);
    for (const auto& q : peer.queries) EXPECT_TRUE(q.well_formed);
    if (!c.sent) {
        EXPECT_LT(host_tick_count() - start, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DnsLabels,
    testing::Values(LabelCase{"Label64", std::string(64, 'a') + ".example.edu", false},
                    LabelCase{"Label63", std::string(63, 'a') + ".example.edu", true},
                    LabelCase{"EmptyLabel", "a..b.example", false}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.label); });

TEST(DnsBounds, NoNameserverDefined) {
    Harness h(dns_config(""));
    DnsPeer peer(nxdomain);
    h.clear_console();
    EXPECT_EQ(dns_resolve_name("host"), 0u);
    EXPECT_EQ(h.console(), "No nameserver defined!\n\r");
    EXPECT_TRUE(peer.queries.empty());
}
