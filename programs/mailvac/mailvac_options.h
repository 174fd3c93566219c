// What mailvac's options ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tls/tls_fingerprint.h"

struct MailvacOptions {
    const char* mbox = nullptr;           // --mbox FILE
    const char* maildir = nullptr;        // --maildir DIR
    bool quiet = false;                   // -q
    bool keep = false;                    // --keep
    const char* password_file = nullptr;  // --password-file FILE
    int password_fd = -1;                 // --password-fd N
    bool tls = false;                     // --tls
    bool starttls = false;                // --starttls
    int port = 0;                         // --port N; 0: 995 with --tls, else 110
    const char* cafile = nullptr;         // --cafile FILE
    bool pinned = false;                  // --fingerprint SHA256
    uint8_t fingerprint[TLS_FINGERPRINT_SIZE] = {};
    int first = 1;                        // argv index of userid@server
};

// Reads the options; --help, --version and mistakes end the program.
MailvacOptions mailvac_options(int argc, char** argv);

// Reads the first line of fd (without its line end, CR LF or LF) into
// password, keeping at most size - 1 characters. False on a read error
// (*error holds its errno value).
bool read_password_line(int fd, char* password, size_t size, int* error);

// Reads the password that --password-file or --password-fd names; false
// with the reason in *why when it cannot be read.
bool read_password(const MailvacOptions& options, char* password, size_t size, std::string* why);
