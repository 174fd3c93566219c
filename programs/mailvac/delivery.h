// Where mailvac puts the messages it retrieves. The dialogue hands each
// message over line by line as the server sends it and asks for it to be
// stored before it sends the message's DELE; a message cut off in the
// middle is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Takes text line by line: a line may come in several pieces, and its end
// comes on its own.
class LineSink {
public:
    virtual void piece(const uint8_t* data, size_t length) = 0;
    virtual void line_end() = 0;

protected:
    ~LineSink() = default;
};

// Writes the lines to a stream as they come, each ending in a newline.
class StreamSink final : public LineSink {
public:
    explicit StreamSink(FILE* stream) : stream_(stream) {}
    void piece(const uint8_t* data, size_t length) override {
        fwrite(data, 1, length, stream_);
    }
    void line_end() override {
        fputc('\n', stream_);
    }

private:
    FILE* stream_;
};

class Delivery : public LineSink {
public:
    virtual ~Delivery() = default;
    // A message begins; its lines follow, as they stand on the wire
    // (dot-stuffed), ending with the dot line.
    virtual void begin() = 0;
    // The message has come whole: stores it safely (written, flushed and,
    // for files, synchronised to disk). False when it could not be stored;
    // nothing of it is then left behind where that can be helped, and
    // failure() says what went wrong.
    virtual bool finish() = 0;
    // The message was cut off: what came of it is dropped.
    virtual void abandon() = 0;
    // The free space where messages go, in bytes, or -1 when unknown.
    virtual int64_t free_bytes() = 0;
    // Whether progress lines may share standard output with the messages.
    virtual bool uses_stdout() const {
        return false;
    }
    const char* failure() const {
        return failure_.c_str();
    }

protected:
    std::string failure_;
};

// Standard output, as the dialogue shows it: every line as received
// (dot-stuffing and the dot line kept), flushed before the DELE.
Delivery* stdout_delivery();
// Appends to an mbox file; null when it cannot be opened (*why says why).
Delivery* mbox_delivery(const char* path, std::string* why);
// Writes into a Maildir, made when missing; null when it cannot be used.
Delivery* maildir_delivery(const char* directory, std::string* why);

// Writes all of the bytes to the file descriptor; 0, or the errno value of
// the write that failed.
int deliver_write_all(int fd, const std::string& bytes);
