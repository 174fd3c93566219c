// A TAP device read and written with a virtio-net header in front of each
// frame, with the checksum and TCPv4 segmentation offloads on: the kernel
// then hands over a burst of TCP segments as one super-frame in one read,
// and the reads here cut it into the ordinary frames the stack takes.
#pragma once

#include <cstddef>
#include <cstdint>

// Attaches to the TAP device name (made when create is true and there is
// none) with the header and the offloads on. The descriptor, or -1 with
// errno set when the device or the kernel refuses any of it (nothing is
// left attached then). The offloads are turned off again when the program
// exits, so that a later reader without the header gets plain frames.
int tap_vnet_attach(const char* name, bool create);

// Turns the offloads of an attached TAP device off: a device that a
// program with the offloads on left behind (it was killed) would otherwise
// hand a reader without the header whole super-frames.
void tap_vnet_offloads_off(int fd);

// Reads the next frame into buffer, as ResidentDevice::read_frame does:
// the next segment of the super-frame taken last while it has any, else a
// new read from the device.
long tap_vnet_read_frame(int fd, uint8_t* buffer, size_t size);
// Whether the super-frame taken last on fd has segments left to hand on.
bool tap_vnet_holds_frames(int fd);

// Writes one frame behind a header that asks for nothing (the frame is
// complete, checksums and all).
bool tap_vnet_write_frame(int fd, const uint8_t* frame, size_t length);
