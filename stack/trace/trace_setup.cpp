// Starting the trace and its configuration keywords.
#include <cstring>
#include <strings.h>

#include "trace/trace_internal.h"

TraceState trace_state;

void trace_start() {
    std::strcpy(trace_file_name, "ZEPNET.DBG");
    trace_chained_hook = config_hook;
    config_hook = trace_keyword;
    transmit_hook = trace_on_transmit;
    receive_hook = trace_on_receive;
    trace_proto_tcp = 0;
    trace_proto_udp = 0;
    trace_mode_dump = 0;
    trace_mode_headers = 0;
    trace_forget_streams();
}

// The name arrives upper-cased from the configuration reader; the value is
// compared without regard to case. Flags are only ever switched on.
int trace_keyword(const char* name, const char* value) {
    if (std::strcmp(name, "DEBUG.FILE") == 0) {
        std::strncpy(trace_file_name, value, TRACE_FILE_NAME_MAX);
        trace_file_name[TRACE_FILE_NAME_MAX] = '\0';
        return 0;
    }
    if (std::strcmp(name, "DEBUG.MODE") == 0) {
        if (strcasecmp(value, "DUMP") == 0 || strcasecmp(value, "ALL") == 0) trace_mode_dump = 1;
        if (strcasecmp(value, "HEADERS") == 0 || strcasecmp(value, "ALL") == 0)
            trace_mode_headers = 1;
        return 0;
    }
    if (std::strcmp(name, "DEBUG.PROTO") == 0) {
        if (strcasecmp(value, "TCP") == 0 || strcasecmp(value, "ALL") == 0) trace_proto_tcp = 1;
        if (strcasecmp(value, "UDP") == 0 || strcasecmp(value, "ALL") == 0) trace_proto_udp = 1;
        return 0;
    }
    if (trace_chained_hook != nullptr) return trace_chained_hook(name, value);
    return 0;
}

// Back to the values the program is loaded with (for tests). A trace file
// left open is closed, so that its descriptor is not lost.
void trace_setup_reset() {
    if (trace_file >= 0) host_file_close(trace_file);
    trace_state = TraceState{};
}
