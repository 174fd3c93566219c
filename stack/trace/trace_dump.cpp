// The hex dump of a payload: rows of 16 bytes with their offset, the bytes
// in hexadecimal and again as characters. Bytes of a registered secret show
// as "*" in both columns, also where the secret began in an earlier datagram
// of the stream or runs on into a later one.
#include <cstdio>

#include "trace/trace_internal.h"

namespace {

struct DumpBuffers {
    // One flag per byte of the largest payload a frame can carry.
    uint8_t secret_mask[TX_FRAME_SIZE] = {};
};
DumpBuffers dump_buffers;

uint8_t (&secret_mask)[TX_FRAME_SIZE] = dump_buffers.secret_mask;

}  // namespace

void trace_dump(const uint8_t* ip, const uint8_t* transport, const uint8_t* payload, int length) {
    if (length <= 0) return;
    if (length > TX_FRAME_SIZE) length = TX_FRAME_SIZE;
    if (!trace_mark_stream(ip, transport, payload, length, secret_mask)) return;

    char scratch[TRACE_SCRATCH_SIZE];
    for (int row = 0; row < length; row += 16) {
        std::snprintf(scratch, sizeof scratch, "%04x : ", static_cast<unsigned>(row));
        trace_text(scratch);
        int count = length - row < 16 ? length - row : 16;
        for (int i = 0; i < 16; ++i) {
            if (i >= count) {
                trace_text("   ");
                continue;
            }
            char separator = i == 7 ? '-' : ' ';
            if (secret_mask[row + i])
                std::snprintf(scratch, sizeof scratch, "**%c", separator);
            else
                std::snprintf(scratch, sizeof scratch, "%02x%c", payload[row + i], separator);
            trace_text(scratch);
        }
        for (int i = 0; i < count; ++i) {
            uint8_t byte = payload[row + i];
            if (secret_mask[row + i])
                scratch[i] = '*';
            else
                scratch[i] = (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
        }
        scratch[count] = '\0';
        trace_text(scratch);
        trace_text("\n");
    }
}

// Back to the values the program is loaded with (for tests).
void trace_dump_reset() {
    dump_buffers = DumpBuffers{};
}
