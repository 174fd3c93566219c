// mailvac userid@server password: writes every waiting message of a POP3
// mailbox to standard output and deletes it on the server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailvac.h"
#include "reply_text.h"

namespace {

constexpr size_t USER_TEXT_SIZE = 128;  // 127 characters
constexpr size_t PASSWORD_SIZE = 64;    // 63 characters

char user_text[USER_TEXT_SIZE];
// Kept for the whole run: the trace holds on to it as a secret.
char password[PASSWORD_SIZE];

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("mailvac userid@server password\n");
        exit(3);
    }

    // The password is taken out of the command line at once and the
    // original overwritten, so that it does not show in the process list.
    copy_cut(user_text, argv[1], sizeof user_text);
    if (argc > 2) {
        copy_cut(password, argv[2], sizeof password);
        memset(argv[2], 0, strlen(argv[2]));
    }

    trace_start();
    if (password[0] != '\0') trace_add_secret(password);
    net_startup();

    char* server = split_user_server(user_text);
    if (server == nullptr) {
        printf("missing @server part of userid: %s\n", argv[1]);
        exit(3);
    }
    IpAddr address = dns_resolve(server);
    if (address == 0) {
        printf("Could not resolve host '%s'\n", server);
        exit(3);
    }
    exit(pop_dialogue(user_text, password, address));
}
