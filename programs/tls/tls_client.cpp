// The TLS client session over memory BIOs, and the one-line reasons for a
// refused certificate.
#include "tls_client.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// OpenSSL calls this for each certificate of the chain it checks. It finds the SSL object through
// the store's ex data and the TlsClient through the app data set in the constructor. When either
// is missing, OpenSSL's own verdict stands.
int verify_callback(int preverified, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* client = ssl != nullptr ? static_cast<TlsClient*>(SSL_get_app_data(ssl)) : nullptr;
    return client != nullptr ? client->on_verify(preverified, store) : preverified;
}

// An X.509 name's common name, or its whole text.
std::string name_text(const X509_NAME* name) {
    // Longer names are cut to fit the 256 bytes. X509_NAME_get_text_by_NID returns -1 when the
    // name has no common name, and the whole name is then written as one line instead.
    char text[256] = "";
    if (name == nullptr) return "?";
    if (X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, text, sizeof text) > 0)
        return text;
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// The names and addresses a certificate is for: its subjectAltName
// entries, or its common name when it has none.
std::string certificate_names(X509* cert) {
    std::string names;
    // Decoded into a stack that this function owns. It is null when the certificate has no
    // subjectAltName, and the loop condition then ends the loop at once.
    auto* entries = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; entries != nullptr && i < sk_GENERAL_NAME_num(entries); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        std::string one;
        if (entry->type == GEN_DNS) {
            const auto* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->d.dNSName));
            // A dNSName is taken with its ASN.1 length, since its data need not end in a zero
            // byte.
            one.assign(text, static_cast<size_t>(ASN1_STRING_length(entry->d.dNSName)));
        } else if (entry->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = "";
            int length = ASN1_STRING_length(entry->d.iPAddress);
            const unsigned char* bytes = ASN1_STRING_get0_data(entry->d.iPAddress);
            // Only 4-byte (IPv4) and 16-byte (IPv6) addresses are written out. Any other length
            // leaves text empty, so the check below skips that entry, as it does for entry types
            // other than DNS and IP.
            if (length == 4 || length == 16) inet_ntop(length == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            one = text;
        }
        if (one.empty()) continue;
        if (!names.empty()) names += ", ";
        names += one;
    }
    GENERAL_NAMES_free(entries);
    // No usable subjectAltName entry: the subject's common name, or the whole subject, stands in.
    if (names.empty()) names = name_text(X509_get_subject_name(cert));
    return names;
}

// A certificate date as 2026-12-13 07:00 UTC.
std::string date_text(const ASN1_TIME* when) {
    struct tm parts {};
    char text[64] = "?";
    // ASN1_TIME_to_tm returns 1 on success. On failure, or for a null time, the text stays "?".
    if (when != nullptr && ASN1_TIME_to_tm(when, &parts) == 1) strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// The reason OpenSSL gave for a failure, or fallback.
std::string library_reason(const char* fallback) {
    // The last queued error is taken as the reason. The whole queue is then cleared, so a later
    // call does not report it again. A code of 0 means nothing was queued.
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

}  // namespace

// ---------------------------------------------------------------- context

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

bool TlsContext::setup(const TlsSettings& settings, std::string* why) {
    // Kept before anything can fail. cafile is copied as a pointer only, so its text must outlive
    // the context.
    settings_ = settings;
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) {
        *why = "cannot set up TLS: " + library_reason("out of memory");
        return false;
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a failed check ends the handshake unless the callback returns 1, which
    // on_verify does when a pin is set.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, verify_callback);
    // Without the system's store a certificate cannot be checked unless a
    // CA file or a pin is given; the failure then names that.
    SSL_CTX_set_default_verify_paths(context_);
    if (settings.cafile != nullptr) {
        // A file that cannot be opened says so plainly (OpenSSL's reason
        // would be "system lib").
        FILE* file = fopen(settings.cafile, "r");
        if (file == nullptr) {
            *why = std::string("cannot use the CA file ") + settings.cafile + ": " + strerror(errno);
            return false;
        }
        fclose(file);
    }
    if (settings.cafile != nullptr && SSL_CTX_load_verify_locations(context_, settings.cafile, nullptr) != 1) {
        *why = std::string("cannot use the CA file ") + settings.cafile + ": " +
               library_reason("no certificate in it");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- session

TlsClient::TlsClient(TlsContext& context, const char* server) : context_(context), server_(server) {
    // Sixteen bytes hold either kind of address. Only whether inet_pton accepts the text is used.
    unsigned char address[16];
    server_is_address_ =
        inet_pton(AF_INET, server, address) == 1 || inet_pton(AF_INET6, server, address) == 1;
    ssl_ = SSL_new(context.handle());
    // When SSL_new fails, ssl_ stays null. handshake() then reports it, and feed, take_output,
    // read and write do nothing or fail.
    if (ssl_ == nullptr) return;
    // verify_callback finds this object through this pointer, so the object must stay where it is
    // while the session lives (it cannot be copied).
    SSL_set_app_data(ssl_, this);
    BIO* from_server = BIO_new(BIO_s_mem());
    BIO* to_server = BIO_new(BIO_s_mem());
    // An empty memory BIO means "not yet", never end of stream: the caller
    // knows when the connection ended.
    BIO_set_mem_eof_return(from_server, -1);
    BIO_set_mem_eof_return(to_server, -1);
    // The session now owns both BIOs, and SSL_free in the destructor frees them.
    SSL_set_bio(ssl_, from_server, to_server);
    if (server_is_address_) {
        // An address is checked against the certificate's IP entries, and no SNI goes out, since
        // SNI carries host names only.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server);
    } else {
        SSL_set_tlsext_host_name(ssl_, server);
        SSL_set1_host(ssl_, server);
    }
    SSL_set_connect_state(ssl_);
}

TlsClient::~TlsClient() {
    SSL_free(ssl_);
    // Both certificates hold a reference taken in on_verify, which is released here.
    X509_free(leaf_);
    X509_free(failed_cert_);
}

int TlsClient::on_verify(int preverified, void* context) {
    auto* store = static_cast<X509_STORE_CTX*>(context);
    // get0_cert is the certificate being verified, the leaf, at every depth. A reference is kept
    // so fingerprint() and explain_certificate() can use it after the check is over.
    if (leaf_ == nullptr) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(store); leaf != nullptr && X509_up_ref(leaf) == 1) leaf_ = leaf;
    }
    // Only the first failure is kept. With a pin the callback returns 1, so checking goes on, and
    // later failures must not replace it. failed_cert_ may be a chain certificate rather than the
    // leaf.
    if (!preverified && verify_error_ == X509_V_OK) {
        verify_error_ = X509_STORE_CTX_get_error(store);
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        if (cert != nullptr && X509_up_ref(cert) == 1) failed_cert_ = cert;
    }
    // With a pin, the pin decides once the handshake is through.
    return context_.settings().pinned ? 1 : preverified;
}

bool TlsClient::fingerprint(uint8_t* out) const {
    X509* cert = leaf_;
    // SSL_get0_peer_certificate lends the certificate without a new reference. The result is false
    // unless the digest is exactly TLS_FINGERPRINT_SIZE bytes.
    if (cert == nullptr && ssl_ != nullptr) cert = SSL_get0_peer_certificate(ssl_);
    unsigned int length = 0;
    return cert != nullptr && X509_digest(cert, EVP_sha256(), out, &length) == 1 && length == TLS_FINGERPRINT_SIZE;
}

void TlsClient::explain_certificate() {
    uint8_t print[TLS_FINGERPRINT_SIZE];
    // The pin hint is offered only when a fingerprint could be taken.
    std::string pin = fingerprint(print) ? tls_fingerprint_text(print) : "";
    std::string or_pin = pin.empty() ? "" : " (or pin this certificate: --fingerprint " + pin + ")";
    X509* cert = failed_cert_ != nullptr ? failed_cert_ : leaf_;
    switch (verify_error_) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        // The names come from the leaf, since the name check is about the leaf whatever
        // failed_cert_ is.
        failure_ = "the server's certificate is for " + (leaf_ != nullptr ? certificate_names(leaf_) : "other names") +
                   ", not for " + server_ + ": connect by a name it is for" + or_pin;
        return;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        failure_ = "the server's certificate comes from a CA this system does not know (" +
                   (cert != nullptr ? name_text(X509_get_issuer_name(cert)) : std::string("?")) +
                   "): give that CA with --cafile FILE" + or_pin;
        return;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        failure_ = "the server's certificate " +
                   (cert != nullptr && cert != leaf_ ? "chain (" + name_text(X509_get_subject_name(cert)) + ") " : "") +
                   "expired on " + (cert != nullptr ? date_text(X509_get0_notAfter(cert)) : "?") +
                   ": the server's administrator must renew it" + or_pin;
        return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        failure_ = "the server's certificate is not valid before " +
                   (cert != nullptr ? date_text(X509_get0_notBefore(cert)) : "?") +
                   ": check this machine's clock" + or_pin;
        return;
    default:
        failure_ = std::string("the server's certificate was refused: ") +
                   X509_verify_cert_error_string(verify_error_) + or_pin;
    }
}

TlsStep TlsClient::failed_step(int result, const char* during) {
    // SSL_get_error reads the error queue, so it must come before anything clears it.
    int error = SSL_get_error(ssl_, result);
    // The caller feeds more bytes and calls the same step again.
    if (error == SSL_ERROR_WANT_READ) return TlsStep::want_read;
    if (error == SSL_ERROR_ZERO_RETURN) return TlsStep::closed;
    // A refused certificate gets its own explanation, and OpenSSL's queued reason is dropped.
    if (!handshake_done_ && verify_error_ != X509_V_OK) {
        ERR_clear_error();
        explain_certificate();
    } else {
        failure_ = std::string("TLS ") + during + " failed: " + library_reason("protocol error");
    }
    return TlsStep::failed;
}

TlsStep TlsClient::handshake() {
    if (ssl_ == nullptr) {
        failure_ = "cannot set up TLS: out of memory";
        return TlsStep::failed;
    }
    // A repeated call after success returns done without checking the pin again.
    if (handshake_done_) return TlsStep::done;
    int result = SSL_do_handshake(ssl_);
    if (result != 1) return failed_step(result, "handshake");
    // Set before the pin check, so read and write pass their first test from here on.
    handshake_done_ = true;
    if (!context_.settings().pinned) return TlsStep::done;
    uint8_t seen[TLS_FINGERPRINT_SIZE];
    if (!fingerprint(seen)) {
        failure_ = "the server sent no certificate to compare with --fingerprint";
        return TlsStep::failed;
    }
    // Compares all TLS_FINGERPRINT_SIZE bytes with the pin from the settings.
    if (memcmp(seen, context_.settings().pin, sizeof seen) != 0) {
        failure_ = "the server's certificate has the fingerprint " + tls_fingerprint_text(seen) +
                   ", not the one given with --fingerprint: check which is right";
        return TlsStep::failed;
    }
    return TlsStep::done;
}

void TlsClient::feed(const uint8_t* data, size_t length) {
    // SSL_do_handshake and SSL_read take these bytes from the read BIO as they need them.
    if (ssl_ != nullptr && length > 0) BIO_write(SSL_get_rbio(ssl_), data, static_cast<int>(length));
}

bool TlsClient::has_output() const {
    return ssl_ != nullptr && BIO_ctrl_pending(SSL_get_wbio(ssl_)) > 0;
}

size_t TlsClient::take_output(uint8_t* buffer, size_t size) {
    if (!has_output()) return 0;
    // At most size bytes are taken. The rest stays in the BIO for the next call.
    int length = BIO_read(SSL_get_wbio(ssl_), buffer, static_cast<int>(size));
    return length > 0 ? static_cast<size_t>(length) : 0;
}

TlsStep TlsClient::read(uint8_t* buffer, int size, int* length) {
    *length = 0;
    if (ssl_ == nullptr || !handshake_done_) return TlsStep::failed;
    // An incomplete record gives want_read through failed_step. A close_notify from the server
    // gives closed.
    int result = SSL_read(ssl_, buffer, size);
    if (result > 0) {
        *length = result;
        return TlsStep::done;
    }
    return failed_step(result, "read");
}

TlsStep TlsClient::write(const uint8_t* data, int length) {
    if (ssl_ == nullptr || !handshake_done_) return TlsStep::failed;
    if (length <= 0) return TlsStep::done;
    // The memory BIO takes everything at once.
    int result = SSL_write(ssl_, data, length);
    // A partial count counts as a failure, as does any error.
    return result == length ? TlsStep::done : failed_step(result, "write");
}

void TlsClient::close() {
    // SSL_shutdown only queues close_notify in the write BIO, and the caller must still take it
    // out and send it. Its result is not used, and the queue is cleared so it does not colour a
    // later failure reason.
    if (ssl_ != nullptr && handshake_done_) SSL_shutdown(ssl_);
    ERR_clear_error();
}
