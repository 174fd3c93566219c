// Opening, reading and writing a Linux TUN or TAP device (/dev/net/tun);
// the two kinds differ only in the flag that chooses the device type.
#pragma once

#include <cstddef>
#include <cstdint>

// Attaches to the device name of the given type (IFF_TAP or IFF_TUN, with
// any further flags such as IFF_VNET_HDR), without packet information,
// non-blocking. A device of that name must
// exist unless create is true (then a missing one is made). The
// descriptor, or -1 with errno set (ENODEV when there is no such device).
int tuntap_attach(const char* name, short type_flag, bool create);
long tuntap_read_frame(int fd, uint8_t* buffer, size_t size);
bool tuntap_write_frame(int fd, const uint8_t* frame, size_t length);

// The text for a failed attach: strerror(error), with a hint at the create
// field when there was no such device.
void tuntap_attach_failure(int error, char* reason, size_t reason_size);

// Waits, at most limit_ms, until the device name is ready to carry frames:
// its carrier is up (the kernel marks it running once a program is
// attached) and, when it is a bridge port, the bridge forwards on it. A
// device that is administratively down is not waited for.
void tuntap_wait_ready(const char* name, int limit_ms);
