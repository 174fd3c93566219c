// The test-only reset of every host service.
#include "host_reset.h"

#include "host.h"
#include "host_internal.h"
#include "pktdrv.h"

void host_reset() {
    host_pcap_close();
    host_break_reset();
    host_keyboard_reset();
    host_console_reset();
    host_idle_reset();
    host_clock_reset();
    host_screen_reset();
    pktdrv_reset();
}
