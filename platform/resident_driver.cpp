// Loading the resident packet driver that ZEPNET_PKTDRV chooses (the forms
// are in driver_choice.h). When the variable is unset or wrong, or its device
// cannot be opened, nothing is installed and one console line says why; the
// stack then reports that it found no packet driver.
#include "resident_driver.h"

#include <stdio.h>

#include "driver_choice.h"
#include "host.h"
#include "resident_device.h"

namespace {

constexpr const char* EXPECTED_FORMS =
    "tap:NAME, tun:NAME or packet:IFACE, optionally followed by ,mac=xx:xx:xx:xx:xx:xx ,int=0xNN "
    ",create ,nooffload";

void console_line(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) host_console_char(*c);
    host_console_char('\n');
    host_console_char('\r');
}

const char* device_title(DriverKind kind) {
    switch (kind) {
        case DriverKind::tap: return "TAP device";
        case DriverKind::tun: return "TUN device";
        case DriverKind::packet: return "interface";
    }
    return "device";
}

bool open_device(const DriverChoice& choice, ResidentDevice* device, char* reason, size_t reason_size) {
    switch (choice.kind) {
        case DriverKind::tap: return tap_device_open(choice, device, reason, reason_size);
        case DriverKind::tun: return tun_device_open(choice, device, reason, reason_size);
        case DriverKind::packet: return packet_device_open(choice, device, reason, reason_size);
    }
    return false;
}

}  // namespace

bool host_load_resident_driver() {
    char line[512];
    const char* text = host_getenv("ZEPNET_PKTDRV");
    if (text == nullptr) {
        snprintf(line, sizeof line,
                 "zepnet: ZEPNET_PKTDRV is not set, so no packet driver is loaded "
                 "(set it, e.g. ZEPNET_PKTDRV=tap:tap0)");
        console_line(line);
        return false;
    }
    DriverChoice choice;
    char reason[160];
    if (!driver_choice_parse(text, &choice, reason, sizeof reason)) {
        snprintf(line, sizeof line, "zepnet: ZEPNET_PKTDRV=\"%.60s\" is not understood: %s (expected %s)",
                 text, reason, EXPECTED_FORMS);
        console_line(line);
        return false;
    }
    ResidentDevice device;
    if (!open_device(choice, &device, reason, sizeof reason)) {
        snprintf(line, sizeof line, "zepnet: cannot open %s %s: %s (ZEPNET_PKTDRV=%.60s)",
                 device_title(choice.kind), choice.name, reason, text);
        console_line(line);
        return false;
    }
    resident_service_install(device, choice.vector);
    return true;
}
