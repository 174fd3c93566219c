// A Linux TAP device under the resident packet driver: Ethernet frames,
// class 1. The station address is the mac= field, or else one made from the
// device name (driver_default_tap_station).
//
// Unless the offload field says no, the device is opened with the
// virtio-net header and the kernel's checksum and TCP segmentation offloads
// (tap_vnet.h): a burst of TCP segments then costs one read instead of one
// per frame, and the kernel does not cut it up first. Where the kernel
// refuses that, the device is opened as a plain one.
#include <linux/if_tun.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>

#include "resident_device.h"
#include "tap_vnet.h"
#include "tuntap_common.h"

namespace {

// The longest wait for a new TAP port to carry frames. A bridge starts to
// forward on it a few milliseconds after it is attached; a frame sent
// before that (the first ARP request) is lost and costs a retry.
constexpr int READY_LIMIT_MS = 200;

}  // namespace

bool tap_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size) {
    int fd = choice.offload ? tap_vnet_attach(choice.name, choice.create) : -1;
    bool offloaded = fd >= 0;
    if (!offloaded) {
        fd = tuntap_attach(choice.name, IFF_TAP, choice.create);
        if (fd < 0) {
            tuntap_attach_failure(errno, reason, reason_size);
            return false;
        }
        tap_vnet_offloads_off(fd);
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
    device->read_frame = offloaded ? tap_vnet_read_frame : tuntap_read_frame;
    device->write_frame = offloaded ? tap_vnet_write_frame : tuntap_write_frame;
    device->holds_frames = offloaded ? tap_vnet_holds_frames : nullptr;
    return true;
}
