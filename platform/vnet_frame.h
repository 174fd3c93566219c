// Frames read from a TAP device that carries a virtio-net header in front of
// each frame, with the device's checksum and TCP segmentation offloads on.
// Such a read can return a super-frame: one Ethernet/IPv4/TCP frame whose
// payload is many TCP segments long, to be cut into segments of gso_size
// bytes. A frame may also come with its transport checksum left unfinished
// (only the pseudo-header sum in the field). The routines here turn either
// into the ordinary, fully checksummed Ethernet frames that a network card
// would have delivered. They only read the bytes they are given and check
// every offset against the length first: the input is not trusted.
#pragma once

#include <cstddef>
#include <cstdint>

// The virtio-net header as the device writes it, fields in host byte order.
constexpr size_t VNET_HEADER_SIZE = 10;
constexpr uint8_t VNET_FLAG_NEEDS_CSUM = 0x01;
constexpr uint8_t VNET_GSO_NONE = 0;
constexpr uint8_t VNET_GSO_TCPV4 = 1;
constexpr uint8_t VNET_GSO_ECN = 0x80;  // the sender uses ECN: CWR only on the first segment

struct VnetHeader {
    uint8_t flags = 0;
    uint8_t gso_type = VNET_GSO_NONE;
    uint16_t hdr_len = 0;
    uint16_t gso_size = 0;
    uint16_t csum_start = 0;
    uint16_t csum_offset = 0;
};

// Reads the header from the first VNET_HEADER_SIZE bytes of data.
VnetHeader vnet_header_read(const uint8_t* data);
// Writes header as the first VNET_HEADER_SIZE bytes of data.
void vnet_header_write(const VnetHeader& header, uint8_t* data);

// What one read gives: the frame after the header and how to cut it.
struct VnetPlan {
    const uint8_t* frame = nullptr;  // the Ethernet frame
    size_t length = 0;               // its length, as read
    size_t count = 0;                // frames it yields; 0 when it is dropped
    bool segmented = false;          // a TCP super-frame, cut into count segments
    bool finish_checksum = false;    // a single frame whose checksum is to be completed
    VnetHeader header;
    // For a super-frame: where the IP and TCP headers start, where the
    // payload starts (the length of the headers copied into every segment),
    // the payload's length and the largest segment's payload.
    size_t ip_offset = 0;
    size_t tcp_offset = 0;
    size_t payload_offset = 0;
    size_t payload_length = 0;
    size_t segment_size = 0;
};

// Looks at one read of length bytes (the virtio-net header, then the
// frame). A super-frame must be IPv4 over Ethernet carrying TCP, whole
// (not a fragment), with its headers and the IP total length inside what
// was read, and a nonzero gso_size; a single frame that needs its checksum
// completed must hold the checksum field. Anything else, and a read
// shorter than the header, yields no frame (count 0).
VnetPlan vnet_plan(const uint8_t* data, size_t length);

// Writes frame number index (0 to plan.count - 1) of the plan into out and
// returns its length, or 0 when it does not fit into out_size bytes (or
// there is no such frame). A segment gets the headers of the super-frame
// with the IP total length, identification (+1 per segment) and header
// checksum, the TCP sequence number (+ the payload offset), the flags (FIN
// and PSH only on the last segment, CWR only on the first) and the TCP
// checksum set for it.
size_t vnet_cut(const VnetPlan& plan, size_t index, uint8_t* out, size_t out_size);
