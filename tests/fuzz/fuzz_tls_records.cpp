// mailvac's TLS client over memory: arbitrary bytes from the server go
// into the session's memory BIO, in the middle of the handshake and after
// it. Checked:
//   - nothing crashes, leaks past the sanitizers or loops;
//   - a read never reports more bytes than it was given room for, and a
//     failure always comes with a reason;
//   - after a real handshake (with a server in this process), what the
//     server sends in proper records is read back exactly, whatever bytes
//     follow it.
//
// Input: byte 0 chooses the mode (bits 0-1: 0 handshake, 1 raw records
// after the handshake, 2 the rest sent by the server and then a cut of it
// fed raw, 3 the rest sent by the server whole) and the size of the pieces
// fed in (bits 2-7); the rest is the server's bytes.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "../../programs/tls/tls_client.h"
#include "fuzz_checks.h"

namespace {

struct Server {
    SSL_CTX* context = nullptr;
    uint8_t fingerprint[TLS_FINGERPRINT_SIZE] = {};
};

// A server context with a fresh self-signed certificate, made once.
Server& server() {
    static Server* made = [] {
        auto* s = new Server;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz.test"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        s->context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(s->context, cert);
        SSL_CTX_use_PrivateKey(s->context, key);
        unsigned int length = 0;
        X509_digest(cert, EVP_sha256(), s->fingerprint, &length);
        X509_free(cert);
        EVP_PKEY_free(key);
        return s;
    }();
    return *made;
}

// The client's context: the server's certificate pinned.
TlsContext& client_context() {
    static TlsContext* context = [] {
        auto* c = new TlsContext;
        TlsSettings settings;
        settings.pinned = true;
        memcpy(settings.pin, server().fingerprint, sizeof settings.pin);
        std::string why;
        if (!c->setup(settings, &why)) fuzz_invariant_broken("the client context sets up");
        return c;
    }();
    return *context;
}

// Moves whatever the client has to send into the server's BIO.
void client_to_server(TlsClient& client, SSL* peer) {
    uint8_t buffer[4096];
    while (size_t length = client.take_output(buffer, sizeof buffer))
        BIO_write(SSL_get_rbio(peer), buffer, static_cast<int>(length));
}

void server_to_client(SSL* peer, TlsClient& client) {
    uint8_t buffer[4096];
    int length;
    while ((length = BIO_read(SSL_get_wbio(peer), buffer, sizeof buffer)) > 0)
        client.feed(buffer, static_cast<size_t>(length));
}

void check_step(TlsStep step, const TlsClient& client) {
    if (step == TlsStep::failed && client.failure().empty()) fuzz_invariant_broken("a failure has a reason");
}

// Feeds data in pieces and reads what comes out; returns what was read.
std::string feed_and_read(TlsClient& client, const uint8_t* data, size_t size, size_t piece) {
    std::string read;
    static uint8_t buffer[1000];
    for (size_t at = 0; at < size; at += piece) {
        client.feed(data + at, size - at < piece ? size - at : piece);
        for (int calls = 0; calls < 100000; ++calls) {
            int length = -1;
            TlsStep step = client.read(buffer, static_cast<int>(sizeof buffer), &length);
            check_step(step, client);
            uint8_t discard[4096];
            while (client.take_output(discard, sizeof discard) > 0) {
            }
            if (length < 0 || length > static_cast<int>(sizeof buffer)) fuzz_invariant_broken("a read fits its room");
            if (step != TlsStep::done) {
                if (step != TlsStep::want_read) return read;
                break;
            }
            read.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        }
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int mode = data[0] & 3;
    size_t piece = 1 + (data[0] >> 2) * 64u;
    ++data;
    --size;
    TlsClient client(client_context(), "fuzz.test");

    if (mode == 0) {
        // The ClientHello goes nowhere; the server's part is the input.
        check_step(client.handshake(), client);
        for (size_t at = 0; at < size; at += piece) {
            uint8_t discard[4096];
            while (client.take_output(discard, sizeof discard) > 0) {
            }
            client.feed(data + at, size - at < piece ? size - at : piece);
            TlsStep step = client.handshake();
            check_step(step, client);
            if (step != TlsStep::want_read) return 0;
        }
        return 0;
    }

    // A real handshake with the server first.
    SSL* peer = SSL_new(server().context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(peer, in, out);
    SSL_set_accept_state(peer);
    TlsStep step = TlsStep::want_read;
    for (int round = 0; round < 10 && step != TlsStep::done; ++round) {
        step = client.handshake();
        check_step(step, client);
        if (step == TlsStep::failed) fuzz_invariant_broken("the handshake with a proper server succeeds");
        client_to_server(client, peer);
        SSL_do_handshake(peer);
        server_to_client(peer, client);
    }
    if (step != TlsStep::done) fuzz_invariant_broken("the handshake with a proper server ends");

    if (mode == 1) {
        feed_and_read(client, data, size, piece);
    } else {
        // The server sends the input as records; with mode 2 the records
        // are then fed again, cut short and spoilt, after the good ones.
        if (size > 0 && SSL_write(peer, data, static_cast<int>(size)) != static_cast<int>(size))
            fuzz_invariant_broken("the server writes the input");
        std::string records;
        uint8_t buffer[4096];
        int length;
        while ((length = BIO_read(SSL_get_wbio(peer), buffer, sizeof buffer)) > 0)
            records.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        if (mode == 2 && !records.empty()) {
            std::string again = records.substr(0, records.size() / 2 + 1);
            again[again.size() / 2] ^= 0x5a;
            records += again;
        }
        std::string read =
            feed_and_read(client, reinterpret_cast<const uint8_t*>(records.data()), records.size(), piece);
        if (read.size() < size || memcmp(read.data(), data, size) != 0)
            fuzz_invariant_broken("the server's records are read back exactly");
        if (mode == 3 && read.size() != size) fuzz_invariant_broken("nothing but the server's records is read");
    }
    SSL_free(peer);
    return 0;
}
