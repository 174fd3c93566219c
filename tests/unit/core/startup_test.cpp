// Start-up, shutdown, the Ctrl-Break policy and the record check.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

// These cases need the stack as the program is loaded; the harness of the
// case before put it back so.
class Startup : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_started == 0 && use_bootp == 0 && bootp_failure_tolerated == 0 &&
                    my_ip == 0)
            << "the case before left the stack started or configured";
    }
};

// What the stack looked like when the configuration file was applied.
struct SeenAtConfig {
    bool called = false;
    int16_t started = 0;
    int16_t mode = 0;
    int claimed = 0;
    IpAddr ip = 0;
    bool hostname_empty = false;
    int16_t nameservers_before = -1;
};
SeenAtConfig seen;

int record_state_hook(const char* name, const char*) {
    if (std::strcmp(name, "PROBE") != 0) return 0;
    seen.called = true;
    seen.started = stack_started;
    seen.mode = break_mode;
    seen.claimed = fake_driver_claimed_types();
    seen.ip = my_ip;
    seen.hostname_empty = hostname != nullptr && hostname[0] == '\0';
    seen.nameservers_before = nameserver_count;
    return 0;
}

TEST_F(Startup, NetStartup_LinkAndTablesAndBreakHandlerComeBeforeTheFile) {
    Harness harness("PROBE = 1\nMY_IP = 198.51.100.2\n", FakeDriverOptions{}, 100000, false);
    nameserver_count = 4;
    cookie_server_count = 2;
    gateway_count = 3;
    std::strcpy(hostname, "stale");
    config_hook = record_state_hook;
    net_startup();

    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.started, 1);
    EXPECT_EQ(seen.mode, 0x10);
    EXPECT_GT(seen.claimed, 0);
    EXPECT_EQ(seen.ip, 0x0D0C0B0Au) << "provisional address from 02:00:0A:0B:0C:0D";
    EXPECT_TRUE(seen.hostname_empty);
    EXPECT_EQ(seen.nameservers_before, 0);
    EXPECT_EQ(cookie_server_count, 0);
    EXPECT_EQ(gateway_count, 0);
    EXPECT_EQ(my_ip, STACK_IP) << "the file replaces the provisional address";
    EXPECT_EQ(use_bootp, 0);
    EXPECT_EQ(harness.console(), "");
}

TEST_F(Startup, NetStartup_WithoutMyIpTheProvisionalAddressStays) {
    Harness harness("NETMASK = 255.255.255.0\n");
    EXPECT_EQ(my_ip, 0x0D0C0B0Au);
    char text[16];
    EXPECT_STREQ(addr_to_text(text, my_ip), "13.12.11.10");
}

TEST_F(Startup, NetStartup_SecondStartupRereadsTheFileButNotTheTables) {
    Harness harness("NAMESERVER = 198.51.100.1\n");
    EXPECT_EQ(nameserver_count, 1);
    int driver_opens = static_cast<int>(fake_driver_calls().size());
    net_startup();
    EXPECT_EQ(nameserver_count, 2) << "stack_init did not run again";
    EXPECT_EQ(static_cast<int>(fake_driver_calls().size()), driver_opens);
    net_shutdown();
    EXPECT_EQ(stack_started, 0);
    net_startup();
    EXPECT_EQ(stack_started, 1);
    EXPECT_EQ(nameserver_count, 1) << "after shutdown stack_init runs in full";
}

TEST_F(Startup, NetStartup_BootpNamedByMyIpRunsWithoutTheNotFoundMessage) {
    Harness harness("my_ip = Bootp\nBOOTPTO = 1\n", FakeDriverOptions{}, 100000, false);
    bootp_failure_tolerated = 1;
    net_startup();
    EXPECT_EQ(use_bootp, 1);
    EXPECT_EQ(harness.console().find("Configuring through BOOTP"), std::string::npos);
    EXPECT_EQ(harness.console().find("not found"), std::string::npos);
}

// Runs net_startup in a child process; the child reports on the console,
// from an exit-list entry registered before the stack's own (so run after
// it), whether the packet driver was released by the time the program ended.
int run_startup_in_child(const Harness& harness) {
    pid_t child = fork();
    if (child == 0) {
        std::atexit([] { console_text(fake_driver_claimed_types() == 0 ? "[released]" : "[held]"); });
        net_startup();
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    (void)harness;
    return status;
}

// No file anywhere: the not-found message, then BOOTP. With BOOTP failing
// (no server answers within BOOTPTO) the program ends with status 3 through
// the exit list, which releases the driver; when BOOTP succeeds start-up
// returns normally.
TEST_F(Startup, NetStartup_MissingFileFallsBackToBootp) {
    Harness harness("", FakeDriverOptions{}, 100000, false, true);
    ASSERT_EQ(chdir(harness.directory.c_str()), 0);  // no ZEPNET.CFG in the current directory either
    bootp_timeout = 1;
    bootp_failure_tolerated = 0;
    use_bootp = 0;
    int status = run_startup_in_child(harness);
    ASSERT_TRUE(WIFEXITED(status));
    std::string console = harness.console();
    const std::string expected_start = "ZEPNET.CFG not found\n\rConfiguring through BOOTP";
    EXPECT_EQ(console.substr(0, expected_start.size()), expected_start) << console;
    if (console.find("BOOTP failed") != std::string::npos) {
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_NE(console.find("BOOTP failed\n\r[released]"), std::string::npos) << console;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(Startup, NetStartup_BootpFailureToleratedReturns) {
    Harness harness("MY_IP = BOOTP\nBOOTPTO = 1\n", FakeDriverOptions{}, 100000, false);
    bootp_failure_tolerated = 1;
    net_startup();  // returns whatever BOOTP does
    EXPECT_EQ(stack_started, 1);
}

// The exit-list entry registered before net_startup runs after the stack's
// own, so it sees the stack already shut down.
TEST_F(Startup, NetStartup_NormalExitShutsTheStackDown) {
    Harness harness("MY_IP = 198.51.100.2\n", FakeDriverOptions{}, 100000, false);
    EXPECT_EXIT(
        {
            std::atexit([] {
                if (stack_started == 0 && fake_driver_claimed_types() == 0) std::fputs("shut down\n", stderr);
            });
            net_startup();
            std::exit(5);
        },
        testing::ExitedWithCode(5), "shut down");
}

TEST_F(Startup, NetShutdown_AbortsEveryTcpSocketAndReleasesTheDriver) {
    Harness harness;
    static TcpSocket first{}, second{};
    for (TcpSocket* socket : {&first, &second}) {
        socket->protocol = 6;
        socket->state = TCP_ESTAB;
        socket->peer_ip = PEER_IP;
        socket->peer_hw = EthAddr{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
        socket->local_ip = STACK_IP;
        socket->guard1 = TCP_GUARD1;
        socket->guard2 = TCP_GUARD2;
    }
    first.next = &second;
    tcp_sockets = &first;
    static UdpSocket udp{};
    udp.protocol = 17;
    udp_sockets = &udp;

    net_shutdown();
    EXPECT_EQ(tcp_sockets, nullptr);
    EXPECT_EQ(udp_sockets, &udp) << "UDP sockets are left alone";
    EXPECT_EQ(fake_driver_claimed_types(), 0);
    EXPECT_EQ(stack_started, 0);
    udp_sockets = nullptr;
}

TEST_F(Startup, NetShutdown_WithNoSocketsOnlyReleasesTheDriver) {
    Harness harness;
    harness.clear_sent();
    net_shutdown();
    EXPECT_TRUE(harness.sent().empty());
    EXPECT_EQ(fake_driver_claimed_types(), 0);
}

struct BreakCase {
    const char* what;
    int16_t mode;
    int16_t interrupts_wait;
    const char* console;
    int result;       // non-zero: program goes on
    int16_t seen;
    bool shut_down;
};

TEST_F(Startup, BreakHandler_Table) {
    const BreakCase cases[] = {
        {"interruptible wait", 0x10, 1, "\n\rInterrupting\n\r", 1, 1, false},
        {"interruptible wait, quiet", 0x00, 1, "", 1, 1, false},
        {"interruptible wait wins over ignore", 0x11, 1, "\n\rInterrupting\n\r", 1, 1, false},
        {"ignored", 0x11, 0, "\n\rCtrl-Breaks ignored\n\r", 1, 0, false},
        {"ignored, quiet", 0x01, 0, "", 1, 0, false},
        {"terminating", 0x10, 0, "\n\rTerminating program\n\r", 0, 0, true},
        {"terminating, quiet", 0x00, 0, "", 0, 0, true},
    };
    for (const BreakCase& c : cases) {
        Harness harness;
        harness.clear_console();
        install_break_handler(c.mode);
        break_interrupts_wait = c.interrupts_wait;
        break_seen = 0;
        int result = break_handler();
        EXPECT_EQ(result != 0, c.result != 0) << c.what;
        EXPECT_EQ(harness.console(), c.console) << c.what;
        EXPECT_EQ(break_seen, c.seen) << c.what;
        EXPECT_EQ(stack_started == 0, c.shut_down) << c.what;
        EXPECT_EQ(fake_driver_claimed_types() == 0, c.shut_down) << c.what;
        net_shutdown();
        break_interrupts_wait = 0;
        break_seen = 0;
    }
}

// Through the host: a pending break reaches break_handler from the
// keyboard-status call.
TEST_F(Startup, BreakHandler_RegisteredWithTheHostInterruptsAWait) {
    Harness harness;
    break_interrupts_wait = 1;
    host_raise_break();
    host_key_status();
    EXPECT_EQ(break_seen, 1);
    EXPECT_EQ(harness.console(), "\n\rInterrupting\n\r");
}

TEST_F(Startup, BreakHandler_RegisteredWithTheHostEndsTheProgramWithStatus0) {
    Harness harness;
    EXPECT_EXIT(
        {
            host_raise_break();
            host_key_status();
            std::exit(9);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(harness.console(), "\n\rTerminating program\n\r");
}

TEST_F(Startup, CheckRecordFits_NullRecordEndsTheProgram) {
    Harness harness("", FakeDriverOptions{}, 0, false);
    static UdpSocket record{};
    check_record_fits(&record, sizeof record);  // returns
    EXPECT_EXIT(check_record_fits(nullptr, sizeof(UdpSocket)), testing::ExitedWithCode(3), "");
    EXPECT_EQ(harness.console(), "ERROR: user stack size error\n");
}

// The routines through which a lower layer calls a higher one are put in
// place by net_startup itself, so a program that calls nothing else gets
// GATEWAY lines in its table and TCP segments to TCP.
TEST_F(Startup, NetStartup_InstallsTheRoutinesLowerLayersCallUpward) {
    Harness harness("MY_IP = 198.51.100.2\nGATEWAY = 198.51.100.1\n", FakeDriverOptions{}, 100000,
                    false);
    config_name_lookup = nullptr;
    config_gateway_add = nullptr;
    config_pcap_open = nullptr;
    link_poll_hook = nullptr;
    ip_transport = IpTransportHooks{};
    net_startup();

    EXPECT_EQ(gateway_count, 1);
    EXPECT_EQ(config_name_lookup, &dns_resolve);
    EXPECT_EQ(link_poll_hook, &net_poll);

    // A SYN to a port nobody listens on is answered with a reset.
    harness.inject(eth_frame(STACK_MAC, PEER_MAC, 0x0800,
                             tcp_segment(PEER_IP, STACK_IP, 4000, 9, 100, 0, TCP_FLAG_SYN, {})));
    net_poll(nullptr);
    std::vector<ParsedFrame> sent = harness.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_FLAG_RST | TCP_FLAG_ACK);
}

}  // namespace
