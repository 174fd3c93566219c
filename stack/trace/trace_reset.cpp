// The test-only reset of the trace: each file's state back to the values
// the program is loaded with. net_reset calls it. An open trace or
// capture file is closed.
#include "trace/trace.h"
#include "trace/trace_internal.h"

void trace_reset() {
    trace_setup_reset();
    trace_secret_reset();
    trace_streams_reset();
    trace_pcap_reset();
    trace_dump_reset();
}
