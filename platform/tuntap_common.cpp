// Shared TUN/TAP device calls (see tuntap_common.h).
#include "tuntap_common.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "resident_device.h"

namespace {

// The decimal number at the start of the sysfs file of the device name, or
// -1 when there is no such file.
long sysfs_number(const char* name, const char* file) {
    char path[96];
    snprintf(path, sizeof path, "/sys/class/net/%s/%s", name, file);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[24] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    return end == text ? -1 : value;
}

// True unless the device is a port of a bridge that does not forward on it
// yet. The bridge's view is in sysfs; it is trusted only when sysfs shows
// this network namespace (the index there matches the device's).
bool bridge_forwards(const char* name) {
    long index = sysfs_number(name, "ifindex");
    if (index < 0 || static_cast<unsigned long>(index) != if_nametoindex(name)) return true;
    long state = sysfs_number(name, "brport/state");
    constexpr long BRIDGE_FORWARDING = 3;
    return state < 0 || state == BRIDGE_FORWARDING;  // no state: not a bridge port
}

}  // namespace

int tuntap_attach(const char* name, short type_flag, bool create) {
    // Attaching makes a missing device, so look for it first: a mistyped
    // name must fail rather than give an unconnected new device.
    if (!create && if_nametoindex(name) == 0) {
        errno = ENODEV;
        return -1;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ifreq request {};
    request.ifr_flags = static_cast<short>(type_flag | IFF_NO_PI);
    snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// One read returns one whole frame; a frame longer than the buffer would be
// cut, which the caller's 64 KiB buffer rules out.
long tuntap_read_frame(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got > 0) return static_cast<long>(got);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DEVICE_NO_FRAME;
        return DEVICE_FAILED;
    }
}

bool tuntap_write_frame(int fd, const uint8_t* frame, size_t length) {
    for (;;) {
        ssize_t wrote = write(fd, frame, length);
        if (wrote >= 0) return static_cast<size_t>(wrote) == length;
        if (errno != EINTR) return false;
    }
}

void tuntap_attach_failure(int error, char* reason, size_t reason_size) {
    if (error == ENODEV)
        snprintf(reason, reason_size, "%s (add ,create to make it)", strerror(error));
    else
        snprintf(reason, reason_size, "%s", strerror(error));
}

void tuntap_wait_ready(const char* name, int limit_ms) {
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    // The carrier is usually up within a fraction of a millisecond: short
    // steps first, growing to 2 ms, so that a one-exchange program does not
    // lose a whole step at start-up.
    constexpr long LONGEST_STEP_US = 2000;
    long step_us = 100;
    for (long waited_us = 0; waited_us < limit_ms * 1000L; waited_us += step_us) {
        struct ifreq request {};
        snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
        if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) break;
        if ((request.ifr_flags & IFF_UP) == 0) break;  // nothing to wait for
        if ((request.ifr_flags & IFF_RUNNING) != 0 && bridge_forwards(name)) break;
        if (waited_us > 0 && step_us < LONGEST_STEP_US) step_us *= 2;
        struct timespec step = {0, step_us * 1000L};
        nanosleep(&step, nullptr);
    }
    close(probe);
}
