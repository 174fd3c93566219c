// Loading the resident packet driver that ZEPNET_PKTDRV names.
#pragma once

// Opens the device ZEPNET_PKTDRV names and installs a driver for it in the
// vector table. On failure it installs nothing, says why on the console in
// one line, and returns false.
bool host_load_resident_driver();
