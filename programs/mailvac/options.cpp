// The mailvac program's command line: where the messages go, whether they
// are kept on the server, and where the password comes from.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "common/options.h"
#include "mailvac_options.h"

namespace {

// The usage text handed to OptionReader together with the program's name; every option it lists
// except --help and --version has its own branch in mailvac_options.
constexpr const char* HELP =
    "Usage: mailvac [options] userid@server [password]\n"
    "Retrieves every message of a POP3 mailbox (TCP port 110) and deletes each\n"
    "one on the server once it is stored. By default the dialogue and the\n"
    "messages go to standard output.\n"
    "\n"
    "Options:\n"
    "      --mbox FILE          append the messages to the mbox FILE\n"
    "      --maildir DIR        write the messages into the Maildir DIR\n"
    "  -q                       print no progress lines\n"
    "      --keep               retrieve, but delete nothing on the server\n"
    "      --password-file FILE read the password from the first line of FILE\n"
    "      --password-fd N      read the password from file descriptor N\n"
    "      --tls                TLS from the first byte (POP3S, port 995)\n"
    "      --starttls           start TLS with STLS on port 110 before the login\n"
    "      --port N             connect to port N instead\n"
    "      --cafile FILE        trust the CA certificates in FILE too\n"
    "      --fingerprint SHA256 accept only the server certificate with this\n"
    "                           SHA-256 fingerprint (hex, colons optional)\n"
    "      --help               print this help and exit\n"
    "      --version            print the version and exit\n"
    "Options come before userid@server; later words are taken as they are.\n"
    "With --password-file or --password-fd no password word is given.\n"
    "With TLS the server's certificate must come from a CA of the system's\n"
    "store (or of --cafile) and be for the server's name or address, unless\n"
    "--fingerprint pins it.\n"
    "\n"
    "Environment:\n"
    "  ZEPNET_PKTDRV   the network device (tap:NAME, tun:NAME or packet:IFACE)\n"
    "  ZEPNET_CFG      the directory that holds ZEPNET.CFG\n"
    "  ZEPNET_CONSOLE  a file for the stack's own messages\n"
    "  ZEPNET_PCAP     write every frame to this pcap file\n";

// A file descriptor number: decimal digits only.
int descriptor_number(const char* text) {
    long value = 0;
    // An empty word gives -1 rather than 0, so an empty value for --password-fd is refused.
    if (*text == '\0') return -1;
    for (; *text != '\0'; ++text) {
        // The bound is tested before each digit is added, so value never passes 10000009 and
        // cannot overflow; "12" gives 1 and then 12, while "123456789" gives -1 at its eighth
        // digit.
        if (*text < '0' || *text > '9' || value > 1000000) return -1;
        value = value * 10 + (*text - '0');
    }
    return static_cast<int>(value);
}

// A port number, 1 to 65535 in decimal; 0 when it is none.
int port_number(const char* text) {
    // Any word that descriptor_number refuses gives -1, which falls outside the range just as "0"
    // or "70000" do, so each of them comes back as 0.
    int value = descriptor_number(text);
    return value >= 1 && value <= 65535 ? value : 0;
}

}  // namespace

// The options may come in any order, because the checks that combine options run only after the
// last one has been read: "--starttls --tls" and "--tls --starttls" are refused alike.
MailvacOptions mailvac_options(int argc, char** argv) {
    OptionReader reader(argc, argv, "mailvac", HELP);
    MailvacOptions options;
    while (reader.next()) {
        if (reader.is(nullptr, "--mbox")) {
            options.mbox = reader.value();
        } else if (reader.is(nullptr, "--maildir")) {
            options.maildir = reader.value();
        } else if (reader.is("-q", nullptr)) {
            options.quiet = true;
        } else if (reader.is(nullptr, "--keep")) {
            options.keep = true;
        } else if (reader.is(nullptr, "--password-file")) {
            options.password_file = reader.value();
        } else if (reader.is(nullptr, "--password-fd")) {
            // -1 is both the default and descriptor_number's refusal, so a bad number is refused
            // here rather than being taken as no descriptor at all.
            options.password_fd = descriptor_number(reader.value());
            if (options.password_fd < 0) reader.refuse("--password-fd needs a file descriptor number");
        } else if (reader.is(nullptr, "--tls")) {
            options.tls = true;
        } else if (reader.is(nullptr, "--starttls")) {
            options.starttls = true;
        } else if (reader.is(nullptr, "--port")) {
            // 0 is left to mean the default port, which main then chooses from --tls.
            options.port = port_number(reader.value());
            if (options.port <= 0) reader.refuse("--port needs a port number from 1 to 65535");
        } else if (reader.is(nullptr, "--cafile")) {
            options.cafile = reader.value();
        } else if (reader.is(nullptr, "--fingerprint")) {
            options.pinned = tls_fingerprint_parse(reader.value(), options.fingerprint);
            if (!options.pinned)
                reader.refuse("--fingerprint needs a SHA-256 fingerprint: 32 bytes in hex, colons optional");
        } else {
            reader.unknown();
        }
        reader.done();
    }
    options.first = reader.rest();
    if (options.mbox != nullptr && options.maildir != nullptr) reader.refuse("give --mbox or --maildir, not both");
    bool from_file = options.password_file != nullptr;
    bool from_fd = options.password_fd >= 0;
    if (from_file && from_fd) reader.refuse("give --password-file or --password-fd, not both");
    // argv[first] is userid@server, so more than one word from there on means a password word was
    // given: with argc 4 and first 2, argv[3] is that word.
    if ((from_file || from_fd) && argc - options.first > 1)
        reader.refuse("the password is read from a file: give no password word");
    if (options.tls && options.starttls) reader.refuse("give --tls or --starttls, not both");
    bool secure = options.tls || options.starttls;
    if (options.cafile != nullptr && !secure) reader.refuse("--cafile needs --tls or --starttls");
    if (options.pinned && !secure) reader.refuse("--fingerprint needs --tls or --starttls");
    // A pinned fingerprint takes the place of the CA check, as the help text says, so the two
    // together are refused.
    if (options.cafile != nullptr && options.pinned)
        reader.refuse("give --cafile or --fingerprint, not both: a pinned certificate needs no CA");
    return options;
}

bool read_password_line(int fd, char* password, size_t size, int* error) {
    // One byte at a time, so that nothing after the first line is taken
    // from a descriptor the caller may go on reading.
    size_t length = 0;
    for (;;) {
        char c = 0;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0 || c == '\n') break;
        // Once size - 1 characters are kept, the rest of the line is still read and dropped, so
        // with a size of 64 a longer line gives its first 63 characters.
        if (length + 1 < size) password[length++] = c;
    }
    // Only a CR kept as the last character is removed, so a CR LF line end gives the same password
    // as LF; input that ends without a newline uses the text read so far, and empty input gives an
    // empty password.
    if (length > 0 && password[length - 1] == '\r') --length;
    password[length] = '\0';
    return true;
}

bool read_password(const MailvacOptions& options, char* password, size_t size, std::string* why) {
    int error = 0;
    if (options.password_file != nullptr) {
        int fd = open(options.password_file, O_RDONLY | O_CLOEXEC);
        // When open fails, read_password_line is not called, so errno still holds open's error for
        // the next line.
        bool done = fd >= 0 && read_password_line(fd, password, size, &error);
        if (fd < 0) error = errno;
        if (fd >= 0) close(fd);
        if (!done) *why = std::string(options.password_file) + ": " + strerror(error);
        return done;
    }
    // The descriptor is read from but left open for its owner.
    if (!read_password_line(options.password_fd, password, size, &error)) {
        *why = "descriptor " + std::to_string(options.password_fd) + ": " + strerror(error);
        return false;
    }
    return true;
}
