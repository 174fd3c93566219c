// A test harness: brings the stack up over the fake driver, with the
// virtual clock and the console captured in a file, from a configuration
// text written to a private directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_driver.h"
#include "host.h"
#include "net/net.h"
#include "packets.h"
#include "zepnet.h"

struct Harness {
    std::string directory;      // holds ZEPNET.CFG
    std::string console_path;

    // Installs the fake driver and the virtual clock (at start_tick), points
    // the console at a file and the configuration search at `directory`,
    // writes `config` as ZEPNET.CFG there (no file when config_missing), and
    // calls net_startup() when `start` is true.
    explicit Harness(const std::string& config = "MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n",
                     const FakeDriverOptions& options = FakeDriverOptions{},
                     uint32_t start_tick = 100000, bool start = true, bool config_missing = false);
    ~Harness();

    std::string console() const;          // everything written to the console so far
    void clear_console();

    // Frames the stack sent, parsed, oldest first; clear_sent() forgets them.
    std::vector<ParsedFrame> sent() const;
    void clear_sent();

    void inject(const Bytes& frame);      // queue a received frame

    // Runs net_poll(socket) while moving the virtual clock by `ticks`, one
    // tick per pass.
    void run_ticks(uint32_t ticks, SockCommon* socket = nullptr);
    void run_seconds(unsigned seconds, SockCommon* socket = nullptr);

    // Writes a file into the harness directory.
    void write_file(const std::string& name, const std::string& text) const;
};

// Shuts the stack down when it was started, then puts the stack, the fake
// driver and the host services back to their load-time state and clears the
// variables the harness sets, so that the next case in the same process
// starts afresh. The harness's teardown calls it; a test that brings the
// stack up without a harness calls it at its end.
void harness_reset();

// A fixture for cases that touch the stack or the host services without a
// harness: harness_reset() after each case. Used as `using Suite =
// ResetAfterEachCase;` with TEST_F.
struct ResetAfterEachCase : ::testing::Test {
    void TearDown() override { harness_reset(); }
};

// Well-known test addresses.
constexpr uint32_t STACK_IP = ip4(198, 51, 100, 2);
constexpr uint32_t PEER_IP = ip4(198, 51, 100, 1);
constexpr uint32_t FAR_IP = ip4(203, 0, 113, 9);

// What a scripted peer at PEER_IP does with an ARP frame the stack sent: a
// request for PEER_IP is answered with PEER_MAC. True when the frame was ARP
// (answered or not), so the peer can stop looking at it.
bool harness_answer_arp(const ParsedFrame& frame);
