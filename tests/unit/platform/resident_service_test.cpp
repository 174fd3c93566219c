// The register service of the resident driver, over a device made of a
// datagram socket pair: the test holds the far end, writes frames into it
// as a network would and reads what the driver sends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "harness.h"
#include "pktdrv.h"
#include "resident_device.h"

namespace {

using Frame = std::vector<uint8_t>;

// STATION is the address given to class 1 devices. OTHER is the source of every test frame, and
// also a destination that the driver must filter out.
constexpr uint8_t STATION[6] = {0x02, 0x5A, 0x01, 0x02, 0x03, 0x04};
constexpr uint8_t OTHER[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr uint8_t BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t IP_TYPE[2] = {0x08, 0x00};
constexpr uint8_t ARP_TYPE[2] = {0x08, 0x06};
constexpr unsigned VECTOR = 0x66;

// Maps socket results onto the device read contract: a positive length, DEVICE_NO_FRAME when
// nothing waits, and DEVICE_FAILED otherwise. recv returns 0 once the far end has closed.
// MSG_TRUNC makes recv report a datagram's full length even when it exceeds size.
long pair_read(int fd, uint8_t* buffer, size_t size) {
    ssize_t got = recv(fd, buffer, size, MSG_TRUNC | MSG_DONTWAIT);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DEVICE_NO_FRAME;
    return DEVICE_FAILED;  // the far end closed
}

// True only when the whole frame left in one datagram. MSG_NOSIGNAL keeps a closed far end from
// raising SIGPIPE, so that failure shows up as false.
bool pair_write(int fd, const uint8_t* frame, size_t length) {
    return send(fd, frame, length, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// A device that reads bursts: each datagram read stands for three frames,
// handed on one by one before the next read.
struct Burst {
    // frame is the datagram read last, left counts the copies still to hand out, and device_reads
    // counts every read of the socket, empty ones included.
    Frame frame;
    int left = 0;
    int device_reads = 0;
};
Burst burst;

// When the burst is used up, a new datagram is read and handed out three times. An empty or failed
// read is returned as is, but it still counts as a device read.
long burst_read(int fd, uint8_t* buffer, size_t size) {
    if (burst.left == 0) {
        ++burst.device_reads;
        uint8_t datagram[1600];
        long got = pair_read(fd, datagram, sizeof datagram);
        if (got <= 0) return got;
        burst.frame.assign(datagram, datagram + got);
        burst.left = 3;
    }
    --burst.left;
    // A length larger than size tells the caller the frame did not fit. Nothing is copied, and
    // that copy is still used up.
    if (burst.frame.size() > size) return static_cast<long>(burst.frame.size());
    memcpy(buffer, burst.frame.data(), burst.frame.size());
    return static_cast<long>(burst.frame.size());
}

// True while the current burst has copies left, even though the socket itself may be empty.
bool burst_holds(int) { return burst.left > 0; }

// What a receive routine saw, and where it let frames be copied.
struct ReceiverLog {
    // calls holds every call's registers in order. The eight buffers are the room handed to the
    // driver, one per accepted frame. refuse makes every buffer request be declined.
    std::vector<PktRegisters> calls;
    uint8_t buffer[8][1600] = {};
    int next_buffer = 0;
    bool refuse = false;
};

ReceiverLog ip_log;
ReceiverLog arp_log;

// A call with ax 0 asks for a buffer. es_di gets the next free one, or null when refuse is set or
// all eight are taken. Any other call is only logged.
void answer(ReceiverLog& log, PktRegisters& regs) {
    log.calls.push_back(regs);
    if (regs.ax == 0)
        regs.es_di = log.refuse || log.next_buffer == 8 ? nullptr : log.buffer[log.next_buffer++];
}

void ip_receiver(PktRegisters& regs) { answer(ip_log, regs); }
void arp_receiver(PktRegisters& regs) { answer(arp_log, regs); }

// Destination, OTHER as source, the two type bytes, then payload bytes 0, 1, 2 and so on. The
// default 46-byte payload gives a 60-byte frame, the Ethernet minimum without its checksum.
Frame ether(const uint8_t* destination, const uint8_t* type, size_t payload = 46) {
    Frame frame(destination, destination + 6);
    frame.insert(frame.end(), OTHER, OTHER + 6);
    frame.insert(frame.end(), type, type + 2);
    for (size_t i = 0; i < payload; ++i) frame.push_back(static_cast<uint8_t>(i));
    return frame;
}

class ResidentService : public ::testing::Test {
protected:
    int far_end = -1;

    // Opens a fresh socket pair: the driver gets the near end, and the test keeps the far end.
    // Only a class 1 device is given STATION. A case may call this twice to reinstall with another
    // class.
    void install(uint8_t link_class, bool bursts = false) {
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
        far_end = pair[1];
        ResidentDevice device;
        device.fd = pair[0];
        device.link_class = link_class;
        if (link_class == 1) memcpy(device.station, STATION, 6);
        device.title = "test pair";
        device.read_frame = bursts ? burst_read : pair_read;
        device.write_frame = pair_write;
        if (bursts) device.holds_frames = burst_holds;
        // Burst state and both logs are reset, so counts from an earlier install in the same case
        // do not carry over.
        burst = Burst{};
        pktdrv_reset();
        resident_service_install(device, VECTOR);
        ip_log = ReceiverLog{};
        arp_log = ReceiverLog{};
    }

    void TearDown() override {
        if (far_end >= 0) close(far_end);
        harness_reset();  // the vector table, and the console a case may point elsewhere
    }

    PktRegisters call(uint8_t function, uint8_t al = 0) {
        PktRegisters regs;
        regs.set_ah_al(function, al);
        return regs;
    }

    // Makes an access-type call for `length` type bytes at ds_si, with the class in AL and the
    // given receiver. The registers come back as the driver left them: carry set on refusal, or AX
    // holding the new handle.
    PktRegisters claim(uint8_t link_class, const uint8_t* type, PktReceiver receiver, uint16_t length = 2) {
        PktRegisters regs = call(PKT_ACCESS_TYPE, link_class);
        regs.bx = 0xFFFF;
        regs.cx = length;
        regs.ds_si = const_cast<uint8_t*>(type);
        regs.si = 1;
        regs.receiver = receiver;
        pktdrv_interrupt(VECTOR, regs);
        return regs;
    }

    // A failed ASSERT inside a helper only leaves the helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the case.
    void arrive(const Frame& frame) {
        ASSERT_EQ(send(far_end, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    }
};

TEST_F(ResidentService, InstallsASignedVectorAndAnswersDriverInformation) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    PktVector vector = pktdrv_read_vector(VECTOR);
    ASSERT_NE(vector.handler, nullptr);
    // Nine bytes are compared, so the signature at offset 3 must be followed by its terminating
    // zero.
    EXPECT_EQ(0, memcmp(vector.handler + 3, "PKT DRVR", 9));
    EXPECT_GE(pktdrv_wait_fd(), 0);

    PktRegisters info = call(PKT_DRIVER_INFO, 255);
    pktdrv_interrupt(VECTOR, info);
    EXPECT_FALSE(info.carry);
    // CH reports the class given at install: 1 here, and 6 after the reinstall below.
    EXPECT_EQ(info.ch(), 1);

    ASSERT_NO_FATAL_FAILURE(install(6));
    info = call(PKT_DRIVER_INFO, 255);
    pktdrv_interrupt(VECTOR, info);
    EXPECT_EQ(info.ch(), 6);
}

TEST_F(ResidentService, ClaimsAreCheckedAndGivenBack) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    struct Case {
        const char* what;
        uint8_t al;
        uint16_t dx;
        const uint8_t* type;
        bool carry;
        uint8_t error;
    };
    // The rows share state and run in order. "IP again" fails only because "IP" was just claimed.
    // The last two rows ask for ARP after ARP is taken, yet report NO_CLASS and NO_NUMBER, so
    // class and number are checked before whether the type is in use.
    const Case cases[] = {
        {"IP", 1, 0, IP_TYPE, false, 0},
        {"IP again", 1, 0, IP_TYPE, true, PKT_ERROR_TYPE_IN_USE},
        {"ARP", 1, 0, ARP_TYPE, false, 0},
        {"wrong class", 6, 0, ARP_TYPE, true, PKT_ERROR_NO_CLASS},
        {"interface number 1", 1, 1, ARP_TYPE, true, PKT_ERROR_NO_NUMBER},
    };
    std::vector<uint16_t> handles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PktRegisters regs = call(PKT_ACCESS_TYPE, c.al);
        regs.bx = 0xFFFF;
        regs.dx = c.dx;
        regs.cx = 2;
        regs.ds_si = const_cast<uint8_t*>(c.type);
        regs.si = 1;
        regs.receiver = ip_receiver;
        pktdrv_interrupt(VECTOR, regs);
        EXPECT_EQ(regs.carry, c.carry);
        if (c.carry) {
            EXPECT_EQ(regs.dh(), c.error);
        } else {
            handles.push_back(regs.ax);
        }
    }
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_NE(handles[0], handles[1]);

    PktRegisters release = call(PKT_RELEASE_TYPE);
    release.bx = handles[0];
    pktdrv_interrupt(VECTOR, release);
    EXPECT_FALSE(release.carry);
    // The handle was given back by the previous call, so the same registers are now refused.
    pktdrv_interrupt(VECTOR, release);  // the same handle twice
    EXPECT_TRUE(release.carry);
    EXPECT_EQ(release.dh(), PKT_ERROR_BAD_HANDLE);

    EXPECT_FALSE(claim(1, IP_TYPE, ip_receiver).carry) << "a released type can be claimed again";
}

TEST_F(ResidentService, DeliversEachFrameThroughBothCallsOfItsReceiver) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    ASSERT_FALSE(claim(1, IP_TYPE, ip_receiver).carry);
    ASSERT_FALSE(claim(1, ARP_TYPE, arp_receiver).carry);

    // Five frames arrive, but only two reach receivers. The frame for OTHER, the unclaimed IPv6
    // type and the six-byte frame are dropped, and none of them is counted. The broadcast ARP
    // passes the address filter.
    Frame to_us = ether(STATION, IP_TYPE, 100);
    Frame broadcast_arp = ether(BROADCAST, ARP_TYPE, 28);
    const uint8_t ipv6_type[2] = {0x86, 0xDD};
    ASSERT_NO_FATAL_FAILURE(arrive(ether(OTHER, IP_TYPE)));        // addressed to someone else
    ASSERT_NO_FATAL_FAILURE(arrive(ether(STATION, ipv6_type)));    // a type nobody claimed
    ASSERT_NO_FATAL_FAILURE(arrive(Frame(STATION, STATION + 6)));  // too short to have a type
    ASSERT_NO_FATAL_FAILURE(arrive(to_us));
    ASSERT_NO_FATAL_FAILURE(arrive(broadcast_arp));

    EXPECT_EQ(pktdrv_deliver(5), 2);
    ASSERT_EQ(ip_log.calls.size(), 2u);
    // The first call asks for room: AL 0, CX the frame length. The second call, with AL non-zero,
    // points DS:SI at the buffer the receiver gave, which now holds the frame.
    EXPECT_EQ(ip_log.calls[0].al(), 0);
    EXPECT_EQ(ip_log.calls[0].cx, to_us.size());
    EXPECT_NE(ip_log.calls[1].al(), 0);
    EXPECT_NE(ip_log.calls[1].si, 0);
    EXPECT_EQ(ip_log.calls[1].ds_si, ip_log.buffer[0]);
    EXPECT_EQ(0, memcmp(ip_log.buffer[0], to_us.data(), to_us.size()));
    ASSERT_EQ(arp_log.calls.size(), 2u);
    EXPECT_EQ(0, memcmp(arp_log.buffer[0], broadcast_arp.data(), broadcast_arp.size()));
    // The dropped frames are not retried, so nothing is left.
    EXPECT_EQ(pktdrv_deliver(5), 0);
}

TEST_F(ResidentService, AFrameTheReceiverRefusesIsDroppedAfterOneCall) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    ASSERT_FALSE(claim(1, IP_TYPE, ip_receiver).carry);
    // With refuse set, the first call gets a null buffer. The frame is then dropped without a
    // second call and is not counted.
    ip_log.refuse = true;
    ASSERT_NO_FATAL_FAILURE(arrive(ether(STATION, IP_TYPE)));
    EXPECT_EQ(pktdrv_deliver(5), 0);
    EXPECT_EQ(ip_log.calls.size(), 1u);
}

TEST_F(ResidentService, DeliversNoMoreThanAskedAndKeepsTheRestWaiting) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    ASSERT_FALSE(claim(1, IP_TYPE, ip_receiver).carry);
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(arrive(ether(STATION, IP_TYPE)));
    // All three frames are waiting. The limit of 2 leaves the third for the next delivery.
    EXPECT_EQ(pktdrv_deliver(2), 2);
    EXPECT_EQ(pktdrv_deliver(2), 1);
}

// A device that reads bursts is read once per delivery that hands frames
// over: the read that would only find the burst's end empty is left to the
// next delivery.
TEST_F(ResidentService, BurstDeviceIsReadAfreshOnlyByTheNextDelivery) {
    // Two datagrams, three copies each. deliver(2) reads once and hands over two copies.
    // deliver(5) hands over the last copy and stops without reading, so reads stay at 1. The next
    // delivery reads the second datagram and hands over all three copies. The last read finds
    // nothing. Six frames at two calls each make twelve calls.
    ASSERT_NO_FATAL_FAILURE(install(1, true));
    ASSERT_FALSE(claim(1, IP_TYPE, ip_receiver).carry);
    ASSERT_NO_FATAL_FAILURE(arrive(ether(STATION, IP_TYPE)));
    ASSERT_NO_FATAL_FAILURE(arrive(ether(STATION, IP_TYPE)));
    EXPECT_EQ(pktdrv_deliver(2), 2);  // within the first burst
    EXPECT_EQ(burst.device_reads, 1);
    EXPECT_EQ(pktdrv_deliver(5), 1);  // its last frame; the second waits
    EXPECT_EQ(burst.device_reads, 1);
    EXPECT_EQ(pktdrv_deliver(5), 3);
    EXPECT_EQ(burst.device_reads, 2);
    EXPECT_EQ(pktdrv_deliver(5), 0);
    EXPECT_EQ(burst.device_reads, 3);
    EXPECT_EQ(ip_log.calls.size(), 2u * 6u);
}

TEST_F(ResidentService, BareIpDeviceTypesFramesByIpVersion) {
    // A class 6 device carries bare IP packets with no Ethernet header. The first byte's version
    // nibble decides the type: 0x45 is version 4 and goes to the IP_TYPE claim, while 0x60 has no
    // claimant and is dropped. CX is 40, the packet alone.
    ASSERT_NO_FATAL_FAILURE(install(6));
    ASSERT_FALSE(claim(6, IP_TYPE, ip_receiver).carry);
    Frame ipv4(40, 0);
    ipv4[0] = 0x45;
    Frame ipv6(40, 0);
    ipv6[0] = 0x60;
    ASSERT_NO_FATAL_FAILURE(arrive(ipv6));
    ASSERT_NO_FATAL_FAILURE(arrive(ipv4));
    EXPECT_EQ(pktdrv_deliver(5), 1);
    ASSERT_EQ(ip_log.calls.size(), 2u);
    EXPECT_EQ(ip_log.calls[0].cx, 40);
    EXPECT_EQ(ip_log.buffer[0][0], 0x45);
}

TEST_F(ResidentService, SendsFramesAndReportsRefusal) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    Frame frame = ether(OTHER, IP_TYPE, 60);
    PktRegisters send_call = call(PKT_SEND_PACKET);
    send_call.ds_si = frame.data();
    send_call.si = 1;
    send_call.cx = static_cast<uint16_t>(frame.size());
    pktdrv_interrupt(VECTOR, send_call);
    EXPECT_FALSE(send_call.carry);
    uint8_t got[2000];
    // The frame reaches the far end unchanged: 14 header bytes plus 60 payload bytes.
    ASSERT_EQ(recv(far_end, got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(0, memcmp(got, frame.data(), frame.size()));

    close(far_end);
    far_end = -1;
    // With the far end closed, pair_write returns false, and the same call is refused with
    // CANT_SEND.
    pktdrv_interrupt(VECTOR, send_call);
    EXPECT_TRUE(send_call.carry);
    EXPECT_EQ(send_call.dh(), PKT_ERROR_CANT_SEND);
}

TEST_F(ResidentService, GetAddressNeedsRoomForSixBytes) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    uint8_t address[6] = {};
    PktRegisters get = call(PKT_GET_ADDRESS);
    get.es_di = address;
    // CX gives the room at ES:DI. Five bytes are refused, and six are filled with STATION.
    get.cx = 5;
    pktdrv_interrupt(VECTOR, get);
    EXPECT_TRUE(get.carry);
    get.cx = 6;
    pktdrv_interrupt(VECTOR, get);
    EXPECT_FALSE(get.carry);
    EXPECT_EQ(0, memcmp(address, STATION, 6));
}

TEST_F(ResidentService, UnknownFunctionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(install(1));
    // 20 is not a function number the service answers.
    PktRegisters regs = call(20);
    pktdrv_interrupt(VECTOR, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.dh(), PKT_ERROR_BAD_COMMAND);
}

TEST_F(ResidentService, ABrokenDeviceIsNoLongerWatched) {
    setenv("ZEPNET_CONSOLE", "/dev/null", 1);  // it says so on the console
    ASSERT_NO_FATAL_FAILURE(install(1));
    ASSERT_FALSE(claim(1, IP_TYPE, ip_receiver).carry);
    // Closing the far end makes the next read return 0, which maps to DEVICE_FAILED. The delivery
    // finds no frame, and the driver stops offering its descriptor, so the wait reports -1.
    close(far_end);
    far_end = -1;
    EXPECT_EQ(pktdrv_deliver(5), 0);
    EXPECT_EQ(pktdrv_wait_fd(), -1);
}

}  // namespace
