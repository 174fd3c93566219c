// What mailvac's options ask for.
#pragma once

#include <cstddef>
#include <string>

struct MailvacOptions {
    const char* mbox = nullptr;           // --mbox FILE
    const char* maildir = nullptr;        // --maildir DIR
    bool quiet = false;                   // -q
    bool keep = false;                    // --keep
    const char* password_file = nullptr;  // --password-file FILE
    int password_fd = -1;                 // --password-fd N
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
