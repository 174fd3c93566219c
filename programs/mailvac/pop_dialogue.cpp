// The POP3 dialogue: log in, STAT, then for each message LIST (for the disk
// space check), RETR with every line echoed, and DELE; QUIT at the end or
// after a negative reply. A wait that fails or a server that closes ends
// the dialogue at once, without QUIT, so the mailbox stays as it was.
#include <errno.h>
#include <string.h>

#include <cstdio>

#include "host.h"
#include "mailvac.h"
#include "reply_text.h"

namespace {

// The socket is a static record of the program: it stays on the stack's
// list until the exit handler has aborted it.
TcpSocket pop_socket;

enum class Ending {
    quit,      // send QUIT and wait for the close
    at_once,   // no QUIT: a wait ended without a reply
};

struct Dialogue {
    TcpSocket* socket;
    int status;
    PopLine line;

    // Waits for and reads one reply line; false when the wait failed.
    bool read(bool echo) {
        return pop_read_line(socket, &status, &line, echo);
    }
    bool positive() const {
        return line.text[0] == '+';
    }
};

// Whether a message of `size` bytes may be fetched: the free space must be
// at least twice its size (64-bit arithmetic). When the free space cannot
// be learnt, the message is fetched.
bool room_for(uint32_t size) {
    int64_t free_bytes = host_disk_free_bytes();
    return free_bytes < 0 || free_bytes >= 2 * static_cast<int64_t>(size);
}

// One message: LIST, the space check, RETR with its lines, DELE.
enum class Next {
    message,   // go on with the next message
    quit,
    at_once,
};

Next fetch_message(Dialogue& pop, unsigned long number) {
    SockCommon* socket = pop.socket;
    printf("Getting file # %lu\n", number);

    sock_Printf(socket, "LIST %lu", number);
    if (!pop.read(false)) return Next::at_once;
    uint32_t listed_number = 0;
    uint32_t size = 0;
    if (reply_numbers(pop.line.text, &listed_number, &size) != 2) {
        printf("protocol error on LIST %lu\n", number);
        return Next::quit;
    }
    if (!room_for(size)) {
        printf("Skipping file # %lu, too big for disk space available\n", number);
        return Next::message;
    }

    sock_Printf(socket, "RETR %lu", number);
    if (!pop.read(false)) return Next::at_once;
    if (!pop.positive()) return Next::quit;
    for (;;) {
        if (!pop.read(true)) return Next::at_once;
        if (pop.line.whole && strcmp(pop.line.text, ".") == 0) break;
    }

    // The message is deleted only once it is safely written out.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "ERROR: cannot write message # %lu: %s\n", number, strerror(errno));
        return Next::quit;
    }

    sock_Printf(socket, "DELE %lu", number);
    if (!pop.read(true)) return Next::at_once;
    return pop.positive() ? Next::message : Next::quit;
}

// The dialogue up to QUIT; tells how it ends.
Ending converse(Dialogue& pop, const char* user, const char* password) {
    SockCommon* socket = pop.socket;
    fflush(stdout);
    sock_wait_connected(socket, static_cast<uint16_t>(sock_delay), nullptr, &pop.status);
    if (pop.status != WAIT_DONE) return Ending::at_once;
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;

    sock_Printf(socket, "USER %s", user);
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;

    sock_Printf(socket, "PASS %s", password);
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;

    sock_Printf(socket, "STAT");
    printf("STAT\n");
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;
    uint32_t count = 0;
    uint32_t total = 0;
    if (reply_numbers(pop.line.text, &count, &total) != 2) {
        printf("protocol error on STAT\n");
        return Ending::quit;
    }
    printf("Attempting to download %lu messages (%lu bytes)\n", static_cast<unsigned long>(count),
           static_cast<unsigned long>(total));

    for (unsigned long number = 1; number <= count; ++number) {
        Next next = fetch_message(pop, number);
        if (next == Next::quit) return Ending::quit;
        if (next == Next::at_once) return Ending::at_once;
    }
    return Ending::quit;
}

}  // namespace

int pop_dialogue(const char* user, const char* password, IpAddr server) {
    SockCommon* socket = &pop_socket;
    if (!tcp_sock_connect(&pop_socket, 0, server, POP3_PORT, nullptr)) {
        printf("Sorry, unable to connect to that machine right now!\n");
        return 10;
    }
    printf("waiting...\r");
    sock_set_mode(socket, MODE_ASCII);

    static Dialogue pop;
    pop.socket = &pop_socket;
    pop.status = WAIT_DONE;

    if (converse(pop, user, password) == Ending::quit) {
        sock_put_line(socket, "QUIT");
        sock_start_close(socket);
        fflush(stdout);
        sock_wait_finished(socket, static_cast<uint16_t>(sock_delay), nullptr, &pop.status);
    }
    if (pop.status == WAIT_FAILED) {
        const char* reason = sock_error_text(socket);
        printf("ERROR: %s\n", reason != nullptr ? reason : "");
    }
    printf("\n");
    return 1;
}
