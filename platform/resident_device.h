// What the resident packet driver needs from the device underneath it: one
// kind per file (tap_device.cpp, tun_device.cpp, packet_device.cpp), all
// served by the same register service (resident_service.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver_choice.h"

// Results of ResidentDevice::read_frame other than a frame length.
constexpr long DEVICE_NO_FRAME = 0;       // nothing waiting now
constexpr long DEVICE_SKIP_FRAME = -1;    // a frame was taken that is not for us
constexpr long DEVICE_FAILED = -2;        // the device is gone or broken

struct ResidentDevice {
    int fd = -1;
    uint8_t link_class = 1;            // 1 Ethernet, 6 SLIP-like (bare IP)
    uint8_t station[6] = {};
    const char* title = "";            // shown by driver information, e.g. "ZepNet TAP"
    // Reads one frame without blocking into buffer. Returns the frame's full
    // length (more than size when the frame was cut), or one of the results
    // above.
    long (*read_frame)(int fd, uint8_t* buffer, size_t size) = nullptr;
    // Writes one frame; false when the device refused it.
    bool (*write_frame)(int fd, const uint8_t* frame, size_t length) = nullptr;
    // Whether read_frame still has frames from its last read of the device
    // (null for a device that reads one frame at a time).
    bool (*holds_frames)(int fd) = nullptr;
};

// Each opener fills device from choice, or returns false with the error text
// in reason (one line, no line end).
bool tap_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size);
bool tun_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size);
bool packet_device_open(const DriverChoice& choice, ResidentDevice* device, char* reason,
                        size_t reason_size);

// Installs the driver service for device at the given vector, with frame
// delivery and the wait descriptor hooked into the vector table. A driver
// installed earlier is replaced and its descriptor closed.
void resident_service_install(const ResidentDevice& device, unsigned vector);

// Packet-driver error numbers (DH) as the published interface numbers them.
constexpr uint8_t PKT_ERROR_BAD_HANDLE = 1;
constexpr uint8_t PKT_ERROR_NO_CLASS = 2;
constexpr uint8_t PKT_ERROR_NO_NUMBER = 4;
constexpr uint8_t PKT_ERROR_BAD_TYPE = 5;
constexpr uint8_t PKT_ERROR_NO_SPACE = 9;
constexpr uint8_t PKT_ERROR_TYPE_IN_USE = 10;
constexpr uint8_t PKT_ERROR_BAD_COMMAND = 11;
constexpr uint8_t PKT_ERROR_CANT_SEND = 12;
