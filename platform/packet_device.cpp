// A raw packet socket on an existing Ethernet interface under the resident
// packet driver: class 1. The station address is the interface's own
// address, or the mac= field; with another address than the interface's the
// interface is put into promiscuous mode so that frames to it arrive.
// Frames the socket sees going out of the interface (the host's own
// traffic on it) are ignored; the kernel never shows the socket the frames
// it sent itself.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "resident_device.h"

namespace {

long packet_read_frame(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        struct sockaddr_ll from {};
        socklen_t from_length = sizeof from;
        ssize_t got = recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                               &from_length);
        if (got >= 0) {
            if (from.sll_pkttype == PACKET_OUTGOING || got == 0) return DEVICE_SKIP_FRAME;
            return static_cast<long>(got);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return DEVICE_NO_FRAME;
        if (errno == ENETDOWN) return DEVICE_NO_FRAME;  // the interface is down for now
        return DEVICE_FAILED;
    }
}

bool packet_write_frame(int fd, const uint8_t* frame, size_t length) {
    for (;;) {
        ssize_t sent = send(fd, frame, length, 0);
        if (sent >= 0) return static_cast<size_t>(sent) == length;
        if (errno != EINTR) return false;
    }
}

bool fail_with(int fd, char* reason, size_t reason_size, const char* text) {
    snprintf(reason, reason_size, "%s", text);
    if (fd >= 0) close(fd);
    return false;
}

}  // namespace

bool packet_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason,
                        size_t reason_size) {
    // Protocol 0 until bound: the socket sees no frame of any other interface.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_with(-1, reason, reason_size, strerror(errno));
    unsigned index = if_nametoindex(choice.name);
    if (index == 0) return fail_with(fd, reason, reason_size, strerror(errno));

    struct ifreq request {};
    snprintf(request.ifr_name, IFNAMSIZ, "%s", choice.name);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0)
        return fail_with(fd, reason, reason_size, strerror(errno));
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return fail_with(fd, reason, reason_size, "not an Ethernet interface");

    struct sockaddr_ll address {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail_with(fd, reason, reason_size, strerror(errno));

    *device = ResidentDevice{};
    memcpy(device->station, request.ifr_hwaddr.sa_data, sizeof device->station);
    if (choice.has_station && memcmp(choice.station, device->station, sizeof device->station) != 0) {
        memcpy(device->station, choice.station, sizeof device->station);
        struct packet_mreq membership {};
        membership.mr_ifindex = static_cast<int>(index);
        membership.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            return fail_with(fd, reason, reason_size, strerror(errno));
    }
    device->fd = fd;
    device->link_class = 1;
    device->title = "ZepNet packet socket";
    device->read_frame = packet_read_frame;
    device->write_frame = packet_write_frame;
    return true;
}
