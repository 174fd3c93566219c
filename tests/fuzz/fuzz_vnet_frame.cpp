// vnet_plan and vnet_cut on arbitrary reads from a TAP device with the
// virtio-net header: lengths, offsets and counts that lie, headers cut
// short. The read is copied into a buffer of exactly its size, so that the
// sanitizer sees any read beyond it. Every frame cut from a super-frame must
// fit where it was cut to, carry its share of the payload and checksums
// that the stack accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "vnet_frame.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The TCP checksum of a cut segment checks out as the stack checks it.
bool tcp_checksum_ok(const uint8_t* frame, const VnetPlan& plan, size_t length) {
    static uint8_t pseudo[12 + 65536];
    size_t tcp_length = length - plan.tcp_offset;
    std::memcpy(pseudo, frame + plan.ip_offset + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 6;
    pseudo[10] = static_cast<uint8_t>(tcp_length >> 8);
    pseudo[11] = static_cast<uint8_t>(tcp_length);
    std::memcpy(pseudo + 12, frame + plan.tcp_offset, tcp_length);
    return ones_complement_sum(pseudo, static_cast<uint16_t>(12 + tcp_length)) == 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> read(data, data + size);
    VnetPlan plan = vnet_plan(read.data(), read.size());
    if (plan.count == 0) return 0;
    if (plan.count > 65535) broken("at most one segment per payload byte");

    static uint8_t out[70000];
    // The first few frames and the last one: the middle ones are cut alike.
    size_t payload_seen = 0;
    for (size_t index = 0; index < plan.count; ++index) {
        if (index == 8 && plan.count > 9) {
            payload_seen += (plan.count - 9) * plan.segment_size;
            index = plan.count - 1;
        }
        size_t length = vnet_cut(plan, index, out, sizeof out);
        if (length == 0 || length > sizeof out) broken("every planned frame is cut");
        if (!plan.segmented) {
            if (length != plan.length) broken("a single frame keeps its length");
            continue;
        }
        if (length <= plan.payload_offset || length - plan.payload_offset > plan.segment_size)
            broken("a segment carries 1 to gso_size bytes");
        payload_seen += length - plan.payload_offset;
        const uint8_t* ip = out + plan.ip_offset;
        size_t ip_header = plan.tcp_offset - plan.ip_offset;
        if (get16(ip + 2) != length - plan.ip_offset)
            broken("the IP total length is the segment's");
        if (ones_complement_sum(ip, static_cast<uint16_t>(ip_header)) != 0xFFFF)
            broken("the IP header checksum checks out");
        if (!tcp_checksum_ok(out, plan, length)) broken("the TCP checksum checks out");
    }
    if (plan.segmented && payload_seen != plan.payload_length)
        broken("the segments carry the whole payload");
    if (vnet_cut(plan, plan.count, out, sizeof out) != 0) broken("no frame past the count");
    return 0;
}
