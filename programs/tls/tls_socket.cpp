// The TLS session moved over a stack connection.
#include "tls_socket.h"

#include <cstring>

// Takes the session's pending bytes in chunks of at most 32767, the size of raw_, so each length
// fits the int16_t that sock_write_all takes; each chunk is marked for push and written whole, and
// a zero-length take ends the loop even if has_output still says true.
void TlsSocketStream::send_output() {
    while (client_.has_output()) {
        size_t length = client_.take_output(raw_, sizeof raw_);
        if (length == 0) return;
        sock_mark_push(socket_);
        sock_write_all(socket_, raw_, static_cast<int16_t>(length));
    }
}

// Waits up to sock_delay seconds; a read of zero or fewer bytes after the wait is reported as
// WAIT_CLOSED, and only a positive count reaches the session.
bool TlsSocketStream::receive(int* status) {
    sock_wait_readable(socket_, static_cast<uint16_t>(sock_delay), nullptr, status);
    if (*status != WAIT_DONE) return false;
    int length = sock_read_some(socket_, raw_, static_cast<int16_t>(sizeof raw_));
    if (length <= 0) {
        *status = WAIT_CLOSED;
        return false;
    }
    client_.feed(raw_, static_cast<size_t>(length));
    return true;
}

int TlsSocketStream::read_some(uint8_t* buffer, int size, int* status) {
    for (;;) {
        int length = 0;
        // The read may produce protocol replies, so send_output runs before the step is judged,
        // whichever step it is.
        TlsStep step = client_.read(buffer, size, &length);
        send_output();
        switch (step) {
        case TlsStep::done:
            return length;
        case TlsStep::closed:
            *status = WAIT_CLOSED;
            return 0;
        case TlsStep::failed:
            error_ = client_.failure();
            *status = WAIT_FAILED;
            return 0;
        case TlsStep::want_read:
            break;
        }
        // Nothing is buffered, so the wait below may block: flushing first lets pending standard
        // output show.
        if (sock_bytes_ready(socket_) == 0) fflush(stdout);
        if (!receive(status)) {
            // The connection ended but the server's TLS stream did not:
            // whatever came last may be cut off, so it counts as a failure.
            if (*status == WAIT_CLOSED) {
                error_ = "the server's TLS stream ended without close_notify (cut off)";
                *status = WAIT_FAILED;
            }
            return 0;
        }
    }
}

void TlsSocketStream::write(const char* text) {
    client_.write(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)));
    send_output();
}

// The session's own failure comes first, then the socket's text, and "" rather than null.
const char* TlsSocketStream::error_text() {
    if (!error_.empty()) return error_.c_str();
    const char* text = sock_error_text(socket_);
    return text != nullptr ? text : "";
}

void TlsSocketStream::finish() {
    client_.close();
    send_output();
}

// Each call replaces client_ and stream_; the returned stream belongs to this starter and lives
// only as long as it and until the next start.
ByteStream* TlsSocketStarter::start(TcpSocket* socket, int* status) {
    client_ = std::make_unique<TlsClient>(context_, server_.c_str());
    stream_ = std::make_unique<TlsSocketStream>(socket, *client_);
    for (;;) {
        TlsStep step = client_->handshake();
        // A refusal goes out too, as the handshake's last word; nothing
        // of the dialogue follows it.
        stream_->send_output();
        if (step == TlsStep::done) {
            *status = WAIT_DONE;
            return stream_.get();
        }
        if (step == TlsStep::failed) {
            failure_ = client_->failure();
            *status = WAIT_FAILED;
            return nullptr;
        }
        if (step == TlsStep::want_read && stream_->receive(status)) continue;
        // Reached when the server closed the connection, or when the wait timed out or failed;
        // only a close gets the explanatory text.
        if (step == TlsStep::closed || *status == WAIT_CLOSED) {
            failure_ = "the server closed the connection during the TLS handshake: does it speak TLS on this port?";
            *status = WAIT_FAILED;
        } else {
            failure_ = stream_->error_text();
        }
        return nullptr;
    }
}
