// Shared TUN/TAP device calls (see tuntap_common.h).
#include "tuntap_common.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "resident_device.h"

int tuntap_attach(const char* name, short type_flag) {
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
