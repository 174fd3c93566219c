// mailvac [options] userid@server [password]: retrieves every waiting
// message of a POP3 mailbox and deletes it on the server once stored.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailvac.h"
#include "mailvac_options.h"
#include "reply_text.h"
#include "tls/tls_socket.h"

namespace {

constexpr size_t USER_TEXT_SIZE = 128;  // 127 characters
constexpr size_t PASSWORD_SIZE = 64;    // 63 characters

char user_text[USER_TEXT_SIZE];
// Kept for the whole run: the trace holds on to it as a secret.
char password[PASSWORD_SIZE];

}  // namespace

int main(int argc, char** argv) {
    MailvacOptions options = mailvac_options(argc, argv);
    // The words from userid@server on, as if no option had been given.
    int words = argc - options.first + 1;
    char** word = argv + options.first - 1;
    if (words < 2) {
        printf("mailvac userid@server password\n");
        exit(3);
    }

    // The password is taken out of the command line at once and the
    // original overwritten, so that it does not show in the process list.
    copy_cut(user_text, word[1], sizeof user_text);
    if (words > 2) {
        copy_cut(password, word[2], sizeof password);
        memset(word[2], 0, strlen(word[2]));
    }
    std::string why;
    if ((options.password_file != nullptr || options.password_fd >= 0) &&
        !read_password(options, password, sizeof password, &why)) {
        fprintf(stderr, "mailvac: cannot read the password: %s\n", why.c_str());
        exit(3);
    }

    // With a file to deliver to, standard output is left alone: messages
    // about the run go to standard error.
    PopSettings settings;
    settings.keep = options.keep;
    settings.quiet = options.quiet;
    if (options.mbox != nullptr) settings.delivery = mbox_delivery(options.mbox, &why);
    if (options.maildir != nullptr) settings.delivery = maildir_delivery(options.maildir, &why);
    if ((options.mbox != nullptr || options.maildir != nullptr) && settings.delivery == nullptr) {
        fprintf(stderr, "mailvac: cannot deliver to %s\n", why.c_str());
        exit(3);
    }
    FILE* notices = settings.delivery != nullptr ? stderr : stdout;

    // TLS is set up before the network: a CA file that cannot be used is
    // a mistake of the command line, found before anything is sent.
    static TlsContext tls;
    if (options.tls || options.starttls) {
        TlsSettings tls_settings;
        tls_settings.cafile = options.cafile;
        tls_settings.pinned = options.pinned;
        memcpy(tls_settings.pin, options.fingerprint, sizeof tls_settings.pin);
        if (!tls.setup(tls_settings, &why)) {
            fprintf(stderr, "mailvac: %s\n", why.c_str());
            exit(3);
        }
        settings.tls = options.tls ? PopSettings::Tls::implicit : PopSettings::Tls::starttls;
    }
    settings.port = static_cast<uint16_t>(options.port != 0 ? options.port : options.tls ? POP3S_PORT : POP3_PORT);

    trace_start();
    if (password[0] != '\0') trace_add_secret(password);
    net_startup();

    char* server = split_user_server(user_text);
    if (server == nullptr) {
        fprintf(notices, "missing @server part of userid: %s\n", word[1]);
        exit(3);
    }
    IpAddr address = dns_resolve(server);
    if (address == 0) {
        fprintf(notices, "Could not resolve host '%s'\n", server);
        exit(3);
    }
    // The certificate must be for the name (or address) the user gave.
    static TlsSocketStarter starter(tls, server);
    if (settings.tls != PopSettings::Tls::none) settings.tls_starter = &starter;
    exit(pop_dialogue(user_text, password, address, settings));
}
