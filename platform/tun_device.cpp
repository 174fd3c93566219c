// A Linux TUN device under the resident packet driver: bare IP datagrams
// without a link header, class 6 like a SLIP line. It has no hardware
// address; get address answers six zero bytes.
#include <linux/if_tun.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>

#include "resident_device.h"
#include "tuntap_common.h"

bool tun_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size) {
    int fd = tuntap_attach(choice.name, IFF_TUN, choice.create);
    if (fd < 0) {
        tuntap_attach_failure(errno, reason, reason_size);
        return false;
    }
    *device = ResidentDevice{};
    device->fd = fd;
    device->link_class = 6;
    device->title = "ZepNet TUN";
    device->read_frame = tuntap_read_frame;
    device->write_frame = tuntap_write_frame;
    return true;
}
