// The pcap trace file: the classic capture format (a 24-byte file header,
// then a 16-byte header before each frame, in this host's byte order, with
// microsecond time stamps), which tcpdump and other capture tools read.
// Each frame goes out in one system call, so the file on disk is complete
// up to the last frame even when the program is killed.
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host.h"

namespace {

constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;  // microsecond stamps
constexpr uint16_t PCAP_VERSION_MAJOR = 2;
constexpr uint16_t PCAP_VERSION_MINOR = 4;

struct PcapFileHeader {
    uint32_t magic;
    uint16_t version_major;
    uint16_t version_minor;
    int32_t zone;        // always 0: stamps are UTC
    uint32_t accuracy;   // always 0
    uint32_t snap_length;
    uint32_t link_type;
};
static_assert(sizeof(PcapFileHeader) == 24);

struct PcapRecordHeader {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t captured;
    uint32_t wire_length;
};
static_assert(sizeof(PcapRecordHeader) == 16);

int pcap_fd = -1;

// Writes everything, going on after interruptions and short writes.
bool write_all(iovec* parts, int count) {
    while (count > 0) {
        ssize_t done = writev(pcap_fd, parts, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(done);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

bool host_pcap_open(const char* path, uint32_t link_type) {
    if (pcap_fd >= 0 || path == nullptr || path[0] == '\0') return false;
    // Only the user may read it: a capture holds everything that was said.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    pcap_fd = fd;
    PcapFileHeader header{PCAP_MAGIC, PCAP_VERSION_MAJOR, PCAP_VERSION_MINOR, 0, 0,
                          HOST_PCAP_SNAP_LENGTH, link_type};
    iovec part{&header, sizeof header};
    if (!write_all(&part, 1)) {
        host_pcap_close();
        return false;
    }
    return true;
}

bool host_pcap_is_open() { return pcap_fd >= 0; }

void host_pcap_write(const uint8_t* frame, uint32_t captured, uint32_t wire_length) {
    if (pcap_fd < 0) return;
    if (captured > HOST_PCAP_SNAP_LENGTH) captured = HOST_PCAP_SNAP_LENGTH;
    if (captured > wire_length) wire_length = captured;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    PcapRecordHeader header{static_cast<uint32_t>(now.tv_sec),
                            static_cast<uint32_t>(now.tv_nsec / 1000), captured, wire_length};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<uint8_t*>(frame), captured}};
    // A frame that cannot be written is lost, as a capture tool loses one.
    write_all(parts, captured > 0 ? 2 : 1);
}

void host_pcap_close() {
    if (pcap_fd < 0) return;
    close(pcap_fd);
    pcap_fd = -1;
}
