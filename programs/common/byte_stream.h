// The byte stream a program's dialogue reads and writes: the connection
// itself, or a TLS session over it. The dialogue's code is the same for
// both; only the stream it is given differs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zepnet.h"

class ByteStream {
public:
    // Waits (sock_delay seconds) until bytes come and reads some of them,
    // at most size, into buffer; their count, or 0 when the wait ended
    // without any (*status then holds WAIT_CLOSED or WAIT_FAILED). What
    // the program wrote to standard output is flushed before it waits.
    virtual int read_some(uint8_t* buffer, int size, int* status) = 0;
    // Sends text (a command with its own line end) at once.
    virtual void write(const char* text) = 0;
    // Why the last wait failed.
    virtual const char* error_text() = 0;
    // Before the connection is closed: a TLS session says so in its own
    // stream (close_notify); the connection itself has nothing to add.
    virtual void finish() {}

protected:
    ~ByteStream() = default;
};

// The connection as it is: the stack's own calls, nothing in between.
class SocketStream final : public ByteStream {
public:
    explicit SocketStream(SockCommon* socket) : socket_(socket) {}

    int read_some(uint8_t* buffer, int size, int* status) override {
        if (sock_bytes_ready(socket_) == 0) fflush(stdout);
        sock_wait_readable(socket_, static_cast<uint16_t>(sock_delay), nullptr, status);
        if (*status != WAIT_DONE) return 0;
        int length = sock_read_some(socket_, buffer, static_cast<int16_t>(size > 32767 ? 32767 : size));
        if (length <= 0) *status = WAIT_CLOSED;  // nothing could be taken: give up rather than spin
        return length > 0 ? length : 0;
    }
    void write(const char* text) override {
        sock_put_line(socket_, text);
    }
    const char* error_text() override {
        const char* text = sock_error_text(socket_);
        return text != nullptr ? text : "";
    }

private:
    SockCommon* socket_;
};

// Starts TLS over a connection that is open (right after it is made, or
// after the application protocol asked the server to start it). Null when
// the handshake or the check of the server's certificate failed: *status
// then holds WAIT_FAILED (failure() says why, in one line, and what to do)
// or WAIT_CLOSED, and nothing more may be sent.
class TlsStarter {
public:
    virtual ByteStream* start(TcpSocket* socket, int* status) = 0;
    virtual const char* failure() const = 0;

protected:
    ~TlsStarter() = default;
};
