// TAP reads and writes with the virtio-net header (see tap_vnet.h).
#include "tap_vnet.h"

#include <errno.h>
#include <linux/if_tun.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "resident_device.h"
#include "tuntap_common.h"
#include "vnet_frame.h"

namespace {

constexpr unsigned OFFLOADS = TUN_F_CSUM | TUN_F_TSO4;
// The largest read: the header, an Ethernet header, an IPv4 datagram of
// 65535 bytes, and room for a VLAN tag. A read that fills it was cut.
constexpr size_t SUPER_FRAME_SIZE = VNET_HEADER_SIZE + 14 + 65535 + 4 + 1;

// The super-frame read last and the next of its frames to hand on. One
// driver is loaded at a time; a read on another descriptor starts afresh.
uint8_t super_frame[SUPER_FRAME_SIZE];
VnetPlan pending;
size_t pending_next = 0;
int pending_fd = -1;

// The descriptor whose offloads go off at exit, and the process that
// attached it (a child that exits leaves its parent's device alone).
int offloaded_fd = -1;
pid_t offloaded_by = 0;

void offloads_off_at_exit() {
    if (offloaded_fd >= 0 && offloaded_by == getpid()) tap_vnet_offloads_off(offloaded_fd);
}

}  // namespace

int tap_vnet_attach(const char* name, bool create) {
    int fd = tuntap_attach(name, IFF_TAP | IFF_VNET_HDR, create);
    if (fd < 0) return -1;
    // The header size is kept by the device, not the descriptor: a program
    // before us may have left another one.
    int header_size = static_cast<int>(VNET_HEADER_SIZE);
    if (ioctl(fd, TUNSETVNETHDRSZ, &header_size) != 0 ||
        ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(OFFLOADS)) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    static bool exit_hook_set = false;
    if (!exit_hook_set) exit_hook_set = atexit(offloads_off_at_exit) == 0;
    offloaded_fd = fd;
    offloaded_by = getpid();
    pending = VnetPlan{};
    pending_fd = -1;
    return fd;
}

void tap_vnet_offloads_off(int fd) { ioctl(fd, TUNSETOFFLOAD, 0UL); }

long tap_vnet_read_frame(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        if (pending_fd == fd && pending_next < pending.count) {
            size_t length = vnet_cut(pending, pending_next++, buffer, size);
            return length > 0 ? static_cast<long>(length) : DEVICE_SKIP_FRAME;
        }
        ssize_t got = read(fd, super_frame, sizeof super_frame);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DEVICE_NO_FRAME;
        if (got <= 0) return DEVICE_FAILED;
        pending_fd = fd;
        pending_next = 0;
        if (static_cast<size_t>(got) >= sizeof super_frame) {  // cut off on the way in
            pending = VnetPlan{};
            return DEVICE_SKIP_FRAME;
        }
        pending = vnet_plan(super_frame, static_cast<size_t>(got));
        if (pending.count == 0) return DEVICE_SKIP_FRAME;
    }
}

bool tap_vnet_holds_frames(int fd) { return pending_fd == fd && pending_next < pending.count; }

bool tap_vnet_write_frame(int fd, const uint8_t* frame, size_t length) {
    static const uint8_t no_offload[VNET_HEADER_SIZE] = {};
    struct iovec parts[2] = {{const_cast<uint8_t*>(no_offload), sizeof no_offload},
                             {const_cast<uint8_t*>(frame), length}};
    for (;;) {
        ssize_t wrote = writev(fd, parts, 2);
        if (wrote >= 0) return static_cast<size_t>(wrote) == sizeof no_offload + length;
        if (errno != EINTR) return false;
    }
}
