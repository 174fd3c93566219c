// Finding, claiming, releasing and sending through the packet driver.
#include <gtest/gtest.h>

#include <string>

#include "link_test_util.h"

namespace {

// Builds a harness holding only MY_IP and the given fake-driver options, with false as its last
// argument; the tests below then call driver_open themselves.
Harness unstarted(const FakeDriverOptions& options = FakeDriverOptions{}) {
    return Harness("MY_IP = 198.51.100.2\n", options, 100000, false);
}

// The search finds the driver at vectors 0x60 through 0x80, but not at 0x81 or 0x5F. On success it
// records the vector, class 1 with a 14-byte header, two claimed types and the station address. On
// failure it prints one message and makes no driver calls.
TEST(DriverOpen, FindsTheSignatureUpToVector0x80Only) {
    struct Case {
        unsigned vector;
        int result;
    };
    for (Case c : {Case{0x60, 0}, Case{0x7F, 0}, Case{0x80, 0}, Case{0x81, 1}, Case{0x5F, 1}}) {
        SCOPED_TRACE(c.vector);
        FakeDriverOptions options;
        options.vector = c.vector;
        Harness h = unstarted(options);
        EXPECT_EQ(driver_open(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(driver_interrupt, c.vector);
            EXPECT_EQ(link_class, 1);
            EXPECT_EQ(link_header_length, 14);
            EXPECT_EQ(fake_driver_claimed_types(), 2);
            EXPECT_TRUE(same_mac(driver_station_addr, STACK_MAC));
        } else {
            EXPECT_EQ(h.console(), "NO PACKET DRIVER FOUND");
            EXPECT_TRUE(fake_driver_calls().empty());
        }
    }
}

TEST(DriverOpen, NoDriverHaltsWithStatus1) {
    FakeDriverOptions options;
    options.vector = 0x81;
    Harness h = unstarted(options);
    // The console expected afterwards is the search message with the halt text directly after it
    // and no separator.
    EXPECT_EXIT(driver_open_or_halt(), testing::ExitedWithCode(1), "");
    EXPECT_EQ(h.console(), "NO PACKET DRIVER FOUNDProgram halted");
}

// The IP type (0x08 0x00) is claimed before the ARP type (0x08 0x06). Both claims use al 1, bx
// 0xFFFF, dx 0, a 2-byte template and receive_upcall as the receiver. Each ax returned becomes the
// matching handle, and the IP handle reads the 6-byte address.
TEST(DriverOpen, ClaimsIpThenArpWithTheSameRegisters) {
    Harness h = unstarted();
    ASSERT_EQ(driver_open(), 0);
    auto claims = fake_driver_calls_of(PKT_ACCESS_TYPE);
    ASSERT_EQ(claims.size(), 2u);
    const uint8_t* ip_template = static_cast<const uint8_t*>(claims[0].in.ds_si);
    const uint8_t* arp_template = static_cast<const uint8_t*>(claims[1].in.ds_si);
    EXPECT_EQ(ip_template[0], 0x08);
    EXPECT_EQ(ip_template[1], 0x00);
    EXPECT_EQ(arp_template[0], 0x08);
    EXPECT_EQ(arp_template[1], 0x06);
    for (const auto& claim : claims) {
        EXPECT_EQ(claim.in.al(), 1);
        EXPECT_EQ(claim.in.bx, 0xFFFF);
        EXPECT_EQ(claim.in.dx, 0);
        EXPECT_EQ(claim.in.cx, 2);
        EXPECT_EQ(claim.in.receiver, &receive_upcall);
    }
    EXPECT_EQ(ip_type_handle, claims[0].out.ax);
    EXPECT_EQ(arp_type_handle, claims[1].out.ax);
    auto address = fake_driver_calls_of(PKT_GET_ADDRESS);
    ASSERT_EQ(address.size(), 1u);
    EXPECT_EQ(address[0].in.bx, ip_type_handle);
    EXPECT_EQ(address[0].in.cx, 6);
}

// The console as it stood when the driver was asked to release a type.
std::string console_at_release;
Harness* current_harness = nullptr;
// Holds the driver's own service routine, so the wrapper below can pass every call on to it.
void (*fake_service)(PktRegisters&) = nullptr;

// Records the console at the moment a release is requested, then forwards unchanged, so the driver
// behaves as without the wrapper.
void watching_service(PktRegisters& regs) {
    if (regs.ah() == PKT_RELEASE_TYPE) console_at_release = current_harness->console();
    fake_service(regs);
}

// Another client claims the ARP type first. Our IP claim then succeeds and our ARP claim is
// refused with code 0x0A. driver_open must release the IP handle before printing anything, which
// the empty console at release time proves.
TEST(DriverOpen, FailedArpClaimReleasesIpBeforeTheMessage) {
    Harness h = unstarted();
    current_harness = &h;
    PktVector vector = pktdrv_read_vector(0x60);
    fake_service = vector.service;
    pktdrv_set_vector(0x60, PktVector{vector.handler, watching_service});

    // Somebody else holds the ARP type, so our claim of it is refused.
    const uint8_t arp_type[2] = {0x08, 0x06};
    PktRegisters other;
    other.set_ah_al(PKT_ACCESS_TYPE, 1);
    other.bx = 0xFFFF;
    other.cx = 2;
    other.ds_si = const_cast<uint8_t*>(arp_type);
    other.si = 1;
    pktdrv_interrupt(0x60, other);
    ASSERT_FALSE(other.carry);

    EXPECT_EQ(driver_open(), 1);
    auto releases = fake_driver_calls_of(PKT_RELEASE_TYPE);
    ASSERT_EQ(releases.size(), 1u);
    auto claims = fake_driver_calls_of(PKT_ACCESS_TYPE);
    // claims[0] is the other client's call, so claims[1] is our IP claim.
    EXPECT_EQ(releases[0].in.bx, claims[1].out.ax);  // our IP handle
    EXPECT_FALSE(releases[0].out.carry);
    EXPECT_EQ(console_at_release, "");
    EXPECT_EQ(h.console(), "ERROR # 0x0A accessing packet driver\n\r");
    EXPECT_EQ(fake_driver_claimed_types(), 1);  // only the other holder's
    EXPECT_TRUE(fake_driver_calls_of(PKT_GET_ADDRESS).empty());
}

// An unsupported class gets its own message. A refused IP claim shows the driver's code as two
// uppercase hex digits, while a failed address read prints fixed text without the code.
TEST(DriverOpen, FailureMessages) {
    struct Case {
        const char* name;
        FakeDriverOptions options;
        uint8_t refuse_function;
        uint8_t error_code;
        const char* console;
    };
    FakeDriverOptions other_class;
    other_class.link_class = 11;
    const Case cases[] = {
        {"class", other_class, 0, 0, "ERROR: only ethernet packet drivers allowed\n\r"},
        {"ip claim", FakeDriverOptions{}, PKT_ACCESS_TYPE, 0x0A,
         "ERROR # 0x0A accessing packet driver\n\r"},
        {"ip claim hex", FakeDriverOptions{}, PKT_ACCESS_TYPE, 0xE3,
         "ERROR # 0xE3 accessing packet driver\n\r"},
        {"address", FakeDriverOptions{}, PKT_GET_ADDRESS, 1, "ERROR # reading ethernet address\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = unstarted(c.options);
        if (c.refuse_function != 0) fake_driver_refuse(c.refuse_function, 1, c.error_code);
        EXPECT_EQ(driver_open(), 1);
        EXPECT_EQ(h.console(), c.console);
    }
}

// Class 6 has a 0-byte header and claims only the IP type, with al 6. Closing releases just that
// handle, leaving no types held.
TEST(DriverOpen, SlipGetsNoArpClaimAndReleasesOnlyIp) {
    FakeDriverOptions options;
    options.link_class = 6;
    Harness h = unstarted(options);
    ASSERT_EQ(driver_open(), 0);
    EXPECT_EQ(link_class, 6);
    EXPECT_EQ(link_header_length, 0);
    auto claims = fake_driver_calls_of(PKT_ACCESS_TYPE);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].in.al(), 6);
    EXPECT_EQ(fake_driver_claimed_types(), 1);

    EXPECT_EQ(driver_close(), 0);
    auto releases = fake_driver_calls_of(PKT_RELEASE_TYPE);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].in.bx, ip_type_handle);
    EXPECT_EQ(fake_driver_claimed_types(), 0);
}

// When the driver does not answer the info request, the class is found by probing with a claim
// that is released at once. Class 1 then holds IP and ARP, class 6 only IP, and nothing is
// printed.
TEST(DriverOpen, OlderDriverIsProbedForItsClass) {
    struct Case {
        uint8_t driver_class;
        uint16_t link_class;
        uint16_t header;
    };
    for (Case c : {Case{1, 1, 14}, Case{6, 6, 0}}) {
        SCOPED_TRACE(int(c.driver_class));
        FakeDriverOptions options;
        options.link_class = c.driver_class;
        options.answers_driver_info = false;
        Harness h = unstarted(options);
        ASSERT_EQ(driver_open(), 0);
        EXPECT_EQ(link_class, c.link_class);
        EXPECT_EQ(link_header_length, c.header);
        // The probe's own claim was given back at once.
        auto releases = fake_driver_calls_of(PKT_RELEASE_TYPE);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_FALSE(releases[0].out.carry);
        EXPECT_EQ(fake_driver_claimed_types(), c.driver_class == 1 ? 2 : 1);
        EXPECT_EQ(h.console(), "");
    }
}

// Every probe is refused. The test expects exactly 2 × 127 claim attempts before the
// initialization error.
TEST(DriverOpen, OlderDriverThatAcceptsNothingFails) {
    FakeDriverOptions options;
    options.link_class = 9;
    options.answers_driver_info = false;
    Harness h = unstarted(options);
    EXPECT_EQ(driver_open(), 1);
    EXPECT_EQ(h.console(), "ERROR initializing packet driver\n\r");
    EXPECT_EQ(fake_driver_calls_of(PKT_ACCESS_TYPE).size(), 2u * 127u);
}

// ARP is released before IP. A failed ARP release still leads to the IP release, each failure
// prints its own line, and any failure makes the result 1.
TEST(DriverClose, ReportsEachFailedReleaseAndStillTriesIp) {
    struct Case {
        int refusals;
        int result;
        const char* console;
    };
    const Case cases[] = {
        {0, 0, ""},
        {1, 1, "ERROR releasing packet driver for ARP\n\r"},
        {2, 1, "ERROR releasing packet driver for ARP\n\rERROR releasing packet driver for IP\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        Harness h = unstarted();
        ASSERT_EQ(driver_open(), 0);
        if (c.refusals) fake_driver_refuse(PKT_RELEASE_TYPE, c.refusals);
        EXPECT_EQ(driver_close(), c.result);
        auto releases = fake_driver_calls_of(PKT_RELEASE_TYPE);
        ASSERT_EQ(releases.size(), 2u);
        EXPECT_EQ(releases[0].in.bx, arp_type_handle);
        EXPECT_EQ(releases[1].in.bx, ip_type_handle);
        EXPECT_EQ(h.console(), c.console);
    }
}

// A refused send is retried on the same 60-byte buffer for up to five calls. With 4 refusals the
// fifth call succeeds and returns 0; with 5 or more, nothing is sent and 1 is returned.
TEST(DriverSend, GivesUpAfterFiveRefusals) {
    struct Case {
        int refusals;
        int result;
        size_t calls;
        size_t sent;
    };
    for (Case c : {Case{0, 0, 1, 1}, Case{4, 0, 5, 1}, Case{5, 1, 5, 0}, Case{7, 1, 5, 0}}) {
        SCOPED_TRACE(c.refusals);
        Harness h = unstarted();
        ASSERT_EQ(driver_open(), 0);
        const uint8_t frame[60] = {1, 2, 3};
        fake_driver_refuse(PKT_SEND_PACKET, c.refusals);
        EXPECT_EQ(driver_send(frame, sizeof frame), c.result);
        auto sends = fake_driver_calls_of(PKT_SEND_PACKET);
        EXPECT_EQ(sends.size(), c.calls);
        for (const auto& send : sends) {
            EXPECT_EQ(send.in.ds_si, frame);
            EXPECT_EQ(send.in.cx, 60);
        }
        EXPECT_EQ(fake_driver_sent().size(), c.sent);
    }
}

// A started harness has the driver's station address and an all-0xFF broadcast address, and
// link_stop gives back both claimed types.
TEST(LinkStart, StationAddressAndBroadcast) {
    Harness h;
    EXPECT_TRUE(same_mac(my_hw_addr, STACK_MAC));
    for (uint8_t byte : broadcast_hw_addr.bytes) EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(link_stop(), 0);
    EXPECT_EQ(fake_driver_claimed_types(), 0);
}

}  // namespace
