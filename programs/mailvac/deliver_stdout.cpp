// Delivery to standard output, the program's first form: the lines go
// through as the server sent them, and the message is flushed before its
// DELE. A write error (a full disk, a closed pipe) keeps it on the server.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "delivery.h"
#include "host.h"

namespace {

class StdoutDelivery final : public Delivery {
public:
    void begin() override {}
    void piece(const uint8_t* data, size_t length) override {
        fwrite(data, 1, length, stdout);
    }
    void line_end() override {
        fputc('\n', stdout);
    }
    bool finish() override {
        if (fflush(stdout) == 0 && !ferror(stdout)) return true;
        failure_ = strerror(errno);
        return false;
    }
    void abandon() override {}
    int64_t free_bytes() override {
        return host_disk_free_bytes();
    }
    bool uses_stdout() const override {
        return true;
    }
};

}  // namespace

Delivery* stdout_delivery() {
    static StdoutDelivery delivery;
    return &delivery;
}

int deliver_write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        done += static_cast<size_t>(written);
    }
    return 0;
}
