// TLS over one of the stack's TCP connections: the client session's bytes
// go out with sock_write_all and come in with sock_read_some, each wait
// with the stack's own time limit (sock_delay seconds), as the plain
// dialogue waits.
#pragma once

#include <memory>
#include <string>

#include "common/byte_stream.h"
#include "tls_client.h"

// A TLS session as the dialogue's byte stream.
class TlsSocketStream final : public ByteStream {
public:
    TlsSocketStream(SockCommon* socket, TlsClient& client) : socket_(socket), client_(client) {}

    int read_some(uint8_t* buffer, int size, int* status) override;
    void write(const char* text) override;
    const char* error_text() override;
    void finish() override;

    // Sends whatever the session has to send.
    void send_output();
    // Waits for bytes from the server and feeds them to the session; false
    // when the wait ended without any (*status says how).
    bool receive(int* status);

private:
    SockCommon* socket_;
    TlsClient& client_;
    std::string error_;
    uint8_t raw_[32767];
};

// Starts TLS on a connection, with the checks of the context, for the
// server name or address the user gave.
class TlsSocketStarter final : public TlsStarter {
public:
    TlsSocketStarter(TlsContext& context, const char* server) : context_(context), server_(server) {}

    ByteStream* start(TcpSocket* socket, int* status) override;
    const char* failure() const override {
        return failure_.c_str();
    }

private:
    TlsContext& context_;
    std::string server_;
    std::unique_ptr<TlsClient> client_;
    std::unique_ptr<TlsSocketStream> stream_;
    std::string failure_;
};
