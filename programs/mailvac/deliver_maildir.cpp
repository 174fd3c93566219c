// Delivery into a Maildir: each message is written to a file of its own in
// tmp/, synchronised to disk, and only then renamed into new/ (and new/
// synchronised too), so that a reader never sees half a message and a
// message is on disk before it may be deleted on the server. The names
// are unique in the Maildir way: seconds, then M microseconds, P process id
// and Q a count within the process, then the host's name.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "delivery.h"
#include "message_text.h"

namespace {

// The host's name as a Maildir name may hold it: '/' and ':' written as
// octal escapes.
std::string maildir_host() {
    char name[256] = "localhost";
    if (gethostname(name, sizeof name - 1) != 0) strcpy(name, "localhost");
    name[sizeof name - 1] = '\0';
    std::string host;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '/') host += "\\057";
        else if (*c == ':') host += "\\072";
        else host += *c;
    }
    return host;
}

class MaildirDelivery final : public FileDelivery {
public:
    explicit MaildirDelivery(const char* directory)
        : FileDelivery(false), directory_(directory), host_(maildir_host()) {}

    bool finish() override {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        char unique[96];
        snprintf(unique, sizeof unique, "%lld.M%06ldP%ldQ%lu.", static_cast<long long>(now.tv_sec),
                 static_cast<long>(now.tv_usec), static_cast<long>(getpid()), ++count_);
        std::string name = unique + host_;
        std::string temporary = directory_ + "/tmp/" + name;
        std::string final_path = directory_ + "/new/" + name;

        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail(temporary, errno);
        int error = deliver_write_all(fd, message_.text());
        message_.clear();
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temporary.c_str(), final_path.c_str()) != 0) error = errno;
        if (error != 0) {
            unlink(temporary.c_str());
            return fail(temporary, error);
        }
        // The rename itself reaches the disk before the DELE.
        std::string new_directory = directory_ + "/new";
        int directory_fd = open(new_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory_fd < 0) return fail(new_directory, errno);
        error = fsync(directory_fd) != 0 ? errno : 0;
        close(directory_fd);
        return error == 0 || fail(new_directory, error);
    }

    int64_t free_bytes() override {
        struct statvfs info {};
        if (statvfs(directory_.c_str(), &info) != 0) return -1;
        return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    }

private:
    bool fail(const std::string& path, int error) {
        failure_ = path + ": " + strerror(error);
        return false;
    }

    std::string directory_;
    std::string host_;
    unsigned long count_ = 0;
};

}  // namespace

Delivery* maildir_delivery(const char* directory, std::string* why) {
    std::string base = directory;
    for (const char* part : {"", "/tmp", "/new", "/cur"}) {
        std::string path = base + part;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = path + ": " + strerror(errno);
            return nullptr;
        }
        struct stat info {};
        int error = stat(path.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) {
            *why = path + ": " + strerror(error);
            return nullptr;
        }
    }
    return new MaildirDelivery(directory);
}
