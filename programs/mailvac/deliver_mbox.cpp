// Delivery into an mbox file (the mboxrd form): each message is appended
// whole, after a "From " separator line, with its "From " lines quoted by
// one more '>' and an empty line after it. The file is locked with fcntl
// while a message is written and synchronised to disk before the message
// may be deleted on the server; a message that cannot be written whole is
// cut off the file again, so that the mbox stays as it was.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "delivery.h"
#include "message_text.h"

namespace {

class MboxDelivery final : public FileDelivery {
public:
    MboxDelivery(const char* path, int fd) : FileDelivery(true), path_(path), fd_(fd) {}
    ~MboxDelivery() override {
        close(fd_);
    }

    bool finish() override {
        std::string from_line = mbox_from_line(message_.sender(), time(nullptr));
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        while (fcntl(fd_, F_SETLKW, &lock) != 0) {
            if (errno != EINTR) return fail("cannot lock", errno);
        }
        struct stat before {};
        if (fstat(fd_, &before) != 0) {
            int error = errno;
            unlock(lock);
            return fail("", error);
        }
        int error = deliver_write_all(fd_, from_line);
        if (error == 0) error = deliver_write_all(fd_, message_.text());
        if (error == 0) error = deliver_write_all(fd_, "\n");
        if (error == 0 && fsync(fd_) != 0) error = errno;
        message_.clear();
        if (error != 0) {
            // Nothing of a message that did not fit stays in the file.
            if (ftruncate(fd_, before.st_size) == 0) fsync(fd_);
        }
        unlock(lock);
        return error == 0 || fail("", error);
    }

    int64_t free_bytes() override {
        struct statvfs info {};
        if (fstatvfs(fd_, &info) != 0) return -1;
        return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    }

private:
    void unlock(struct flock& lock) {
        lock.l_type = F_UNLCK;
        fcntl(fd_, F_SETLK, &lock);
    }
    bool fail(const char* what, int error) {
        failure_ = path_ + ": " + (what[0] != '\0' ? std::string(what) + ": " : "") + strerror(error);
        return false;
    }

    std::string path_;
    int fd_;
};

}  // namespace

Delivery* mbox_delivery(const char* path, std::string* why) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = std::string(path) + ": " + strerror(errno);
        return nullptr;
    }
    return new MboxDelivery(path, fd);
}
