// Files by small integer handle: the handles are the system's own file
// descriptors, -1 meaning failure.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"

// Only regular files are opened: a device would be read without end
// (/dev/zero), a FIFO would block until a writer came, and a directory
// would read as an empty file. Opening without blocking lets a FIFO be
// refused too; reads then block again as usual.
int host_file_open_read(const char* path) {
    if (path == nullptr) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat status;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int host_file_read_byte(int handle, uint8_t* byte) {
    if (handle < 0) return 0;
    for (;;) {
        ssize_t got = read(handle, byte, 1);
        if (got == 1) return 1;
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

int host_file_create(const char* path) {
    if (path == nullptr) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : -1;
}

// Writes every byte (a short write is continued); the count written, or -1.
int host_file_write(int handle, const void* data, size_t count) {
    if (handle < 0) return -1;
    const char* next = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t wrote = write(handle, next + done, count - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(wrote);
    }
    return static_cast<int>(done);
}

int host_file_duplicate(int handle) {
    if (handle < 0) return -1;
    int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : -1;
}

void host_file_close(int handle) {
    if (handle >= 0) close(handle);
}
