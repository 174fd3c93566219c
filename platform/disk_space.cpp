// Free space on the file system of the current directory, as the space an
// ordinary user may still fill.
#include <sys/statvfs.h>

#include "host.h"

int64_t host_disk_free_bytes() {
    struct statvfs info {};
    if (statvfs(".", &info) != 0) return -1;
    unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    constexpr unsigned __int128 largest = static_cast<unsigned __int128>(INT64_MAX);
    return static_cast<int64_t>(bytes > largest ? largest : bytes);
}
