// A Linux TAP device under the resident packet driver: Ethernet frames,
// class 1. The station address is the mac= field, or else one made from the
// device name (driver_default_tap_station).
#include <linux/if_tun.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>

#include "resident_device.h"
#include "tuntap_common.h"

namespace {

// The longest wait for a new TAP port to carry frames. A bridge starts to
// forward on it a few milliseconds after it is attached; a frame sent
// before that (the first ARP request) is lost and costs a retry.
constexpr int READY_LIMIT_MS = 200;

}  // namespace

bool tap_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size) {
    int fd = tuntap_attach(choice.name, IFF_TAP, choice.create);
    if (fd < 0) {
        tuntap_attach_failure(errno, reason, reason_size);
        return false;
    }
    tuntap_wait_ready(choice.name, READY_LIMIT_MS);
    *device = ResidentDevice{};
    device->fd = fd;
    device->link_class = 1;
    if (choice.has_station)
        memcpy(device->station, choice.station, sizeof device->station);
    else
        driver_default_tap_station(choice.name, device->station);
    device->title = "ZepNet TAP";
    device->read_frame = tuntap_read_frame;
    device->write_frame = tuntap_write_frame;
    return true;
}
