// A TLS client session over memory: the bytes that come from the server
// are fed in, the bytes to send are taken out, and the caller moves them
// over whatever connection it has. Nothing here touches the network, so
// the same code runs over the stack's sockets and in tests.
//
// The server's certificate is checked by default: a chain to a CA of the
// system's store (or of a CA file given), the name the user connected to
// (a host name, or an address checked as an address), valid dates, and
// TLS 1.2 or later. With a pinned SHA-256 fingerprint the pin alone
// decides. A failed check gives one line that says why and what to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tls_fingerprint.h"

struct ssl_ctx_st;
struct ssl_st;
struct x509_st;

struct TlsSettings {
    const char* cafile = nullptr;  // a CA added to the system's store
    bool pinned = false;           // the certificate must have this fingerprint
    uint8_t pin[TLS_FINGERPRINT_SIZE] = {};
};

// What the client needs to go on.
enum class TlsStep {
    done,       // the handshake is complete, or bytes were read or written
    want_read,  // more bytes from the server are needed
    closed,     // the server ended its stream properly (close_notify)
    failed,     // failure() says why; nothing more may be sent
};

// The settings every session of a run shares: the CA store and the pin.
class TlsContext {
public:
    TlsContext() = default;
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    ~TlsContext();
    // False when the settings cannot be used (a CA file that cannot be
    // read); *why then says why.
    bool setup(const TlsSettings& settings, std::string* why);
    const TlsSettings& settings() const {
        return settings_;
    }
    ssl_ctx_st* handle() const {
        return context_;
    }

private:
    TlsSettings settings_;
    ssl_ctx_st* context_ = nullptr;
};

class TlsClient {
public:
    // server: the name or address text the user gave, which the
    // certificate must be for (and which goes out as SNI when it is a name).
    TlsClient(TlsContext& context, const char* server);
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;
    ~TlsClient();

    // Goes on with the handshake as far as the bytes fed so far allow; once
    // it is done, checks the pin when there is one.
    TlsStep handshake();
    // Bytes received from the server.
    void feed(const uint8_t* data, size_t length);
    // Moves up to size bytes that wait to be sent into buffer; their count.
    size_t take_output(uint8_t* buffer, size_t size);
    bool has_output() const;
    // Decrypted bytes, at most size: *length gets their count with done.
    TlsStep read(uint8_t* buffer, int size, int* length);
    // Encrypts text for sending (take_output then has it).
    TlsStep write(const uint8_t* data, int length);
    // Says the client is done (close_notify, to be taken out and sent).
    void close();
    // Why the last step failed, in one line.
    const std::string& failure() const {
        return failure_;
    }
    // The server certificate's SHA-256 fingerprint, once one was seen.
    bool fingerprint(uint8_t* out) const;

    // For the certificate check, which OpenSSL calls back.
    int on_verify(int preverified, void* store);

private:
    TlsStep failed_step(int result, const char* during);
    void explain_certificate();

    TlsContext& context_;
    std::string server_;
    bool server_is_address_ = false;
    ssl_st* ssl_ = nullptr;
    x509_st* leaf_ = nullptr;        // the server's certificate
    x509_st* failed_cert_ = nullptr; // the certificate the first failed check was about
    long verify_error_ = 0;          // X509_V_OK while every check passed
    bool handshake_done_ = false;
    std::string failure_;
};
