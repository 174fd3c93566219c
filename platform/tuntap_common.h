// Opening, reading and writing a Linux TUN or TAP device (/dev/net/tun);
// the two kinds differ only in the flag that chooses the device type.
#pragma once

#include <cstddef>
#include <cstdint>

// Attaches to (or creates) the device name of the given type (IFF_TAP or
// IFF_TUN), without packet information, non-blocking. The descriptor, or -1
// with errno set.
int tuntap_attach(const char* name, short type_flag);
long tuntap_read_frame(int fd, uint8_t* buffer, size_t size);
bool tuntap_write_frame(int fd, const uint8_t* frame, size_t length);
