// The POP3 dialogue: log in, STAT, then for each message LIST (for the disk
// space check), RETR with every line handed to the delivery, and, once the
// delivery has stored the message, DELE (unless messages are kept); QUIT
// at the end or after a negative reply. A wait that fails or a server that
// closes ends the dialogue at once, without QUIT, so the mailbox stays as
// it was; a message cut off that way is abandoned, not stored.
//
// When the server lists PIPELINING among its capabilities, the sizes come
// from one LIST at the start, and the RETR of the next message goes out
// together with the DELE of the one just written, which saves a round trip
// or two per message. The DELE still follows the message's storing. What
// reaches standard output is the same either way.
//
// With TLS the same dialogue runs through a TLS session instead of the
// bare connection: from the first byte, or after the server has agreed to
// STLS (RFC 2595). No command but STLS (and a QUIT after a refused STLS)
// ever goes out in the clear once TLS was asked for, and a handshake or
// certificate check that fails ends the dialogue before the login.
#include <errno.h>
#include <string.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host.h"
#include "mailvac.h"
#include "reply_text.h"

namespace {

// The socket is a static record of the program: it stays on the stack's
// list until the exit handler has aborted it.
TcpSocket pop_socket;

enum class Ending {
    quit,        // send QUIT and wait for the close
    at_once,     // no QUIT: a wait ended without a reply
    still_open,  // not ended (yet)
};

struct Dialogue {
    TcpSocket* socket;
    ByteStream* stream;           // the connection, or a TLS session over it
    const char* failure;          // why TLS could not start, or null
    Delivery* delivery;
    bool keep;
    FILE* progress;               // null when quiet
    FILE* notices;
    StreamSink progress_sink{stdout};
    int status;
    PopLine line;
    bool pipelining;              // commands may go out before earlier replies
    std::vector<uint32_t> sizes;  // sizes[i]: message i + 1, from the one LIST
    unsigned long retr_sent;      // the message whose RETR went out ahead, or 0

    // Waits for and reads one reply line, echoed as progress or not;
    // false when the wait failed.
    bool read(bool echo) {
        return pop_read_line(stream, &status, &line, echo && progress != nullptr ? &progress_sink : nullptr);
    }
    // A line of a message, handed to the delivery.
    bool read_message_line() {
        return pop_read_line(stream, &status, &line, delivery, PopText::message);
    }
    bool positive() const {
        return line.text[0] == '+';
    }
    // The end of a multi-line reply: a whole line holding only a dot.
    bool dot_line() const {
        return line.whole && strcmp(line.text, ".") == 0;
    }
    bool size_known(unsigned long number) const {
        return number >= 1 && number <= sizes.size();
    }
};

// A progress line; none when quiet.
[[gnu::format(printf, 2, 3)]] void say(const Dialogue& pop, const char* format, ...) {
    if (pop.progress == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(pop.progress, format, arguments);
    va_end(arguments);
}

// The longest command text, as sock_Printf allows.
constexpr int POP_COMMAND_SIZE = 2048;

// Sends a command (with its CR LF) at once, as one write.
[[gnu::format(printf, 2, 3)]] void send(const Dialogue& pop, const char* format, ...) {
    char text[POP_COMMAND_SIZE + 1];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length >= 0 && length <= POP_COMMAND_SIZE) pop.stream->write(text);
}

// Whether a message of `size` bytes may be fetched: the free space where
// it goes must be at least twice its size (64-bit arithmetic). When the
// free space cannot be learnt, the message is fetched.
bool room_for(Dialogue& pop, uint32_t size) {
    int64_t free_bytes = pop.delivery->free_bytes();
    return free_bytes < 0 || free_bytes >= 2 * static_cast<int64_t>(size);
}

// One message: LIST, the space check, RETR with its lines, DELE.
enum class Next {
    message,   // go on with the next message
    quit,
    at_once,
};

Next fetch_message(Dialogue& pop, unsigned long number, unsigned long count) {
    say(pop, "Getting file # %lu\n", number);

    if (pop.retr_sent != number) {
        uint32_t size = 0;
        if (pop.size_known(number)) {
            size = pop.sizes[number - 1];
        } else {
            send(pop, "LIST %lu\r\n", number);
            if (!pop.read(false)) return Next::at_once;
            uint32_t listed_number = 0;
            if (reply_numbers(pop.line.text, &listed_number, &size) != 2) {
                fprintf(pop.notices, "protocol error on LIST %lu\n", number);
                return Next::quit;
            }
        }
        if (!room_for(pop, size)) {
            fprintf(pop.notices, "Skipping file # %lu, too big for disk space available\n", number);
            return Next::message;
        }
        send(pop, "RETR %lu\r\n", number);
    }
    pop.retr_sent = 0;
    if (!pop.read(false)) return Next::at_once;
    if (!pop.positive()) return Next::quit;
    pop.delivery->begin();
    for (;;) {
        if (!pop.read_message_line()) {
            pop.delivery->abandon();
            return Next::at_once;
        }
        if (pop.dot_line()) break;
    }

    // The message is deleted only once it is safely stored.
    if (!pop.delivery->finish()) {
        fprintf(stderr, "ERROR: cannot write message # %lu: %s\n", number, pop.delivery->failure());
        return Next::quit;
    }
    if (pop.keep) return Next::message;

    unsigned long next = number + 1;
    if (pop.pipelining && next <= count && pop.size_known(next) && room_for(pop, pop.sizes[next - 1])) {
        send(pop, "DELE %lu\r\nRETR %lu\r\n", number, next);
        pop.retr_sent = next;
    } else {
        send(pop, "DELE %lu\r\n", number);
    }
    if (!pop.read(true)) return Next::at_once;
    return pop.positive() ? Next::message : Next::quit;
}

// Asks for the capabilities; with PIPELINING, takes every message's size
// from one LIST. False when a wait failed.
bool learn_pipelining(Dialogue& pop, unsigned long count) {
    pop.pipelining = false;
    send(pop, "CAPA\r\n");
    if (!pop.read(false)) return false;
    if (!pop.positive()) return true;   // an older server: one command at a time
    bool listed = false;
    for (;;) {
        if (!pop.read(false)) return false;
        if (pop.dot_line()) break;
        if (capability_is(pop.line.text, "PIPELINING")) listed = true;
    }
    if (!listed) return true;

    send(pop, "LIST\r\n");
    if (!pop.read(false)) return false;
    if (!pop.positive()) return true;
    for (;;) {
        if (!pop.read(false)) return false;
        if (pop.dot_line()) break;
        // Sizes are kept for messages 1, 2, 3 ... as long as the listing
        // goes in that order; any other message is asked for on its own.
        uint32_t number = 0;
        uint32_t size = 0;
        if (listing_entry(pop.line.text, &number, &size) && number == pop.sizes.size() + 1 &&
            number <= count)
            pop.sizes.push_back(size);
    }
    pop.pipelining = true;
    return true;
}

// Starts TLS over the connection; false when it could not be started (the
// dialogue then ends at once: nothing more is sent).
bool start_tls(Dialogue& pop, TlsStarter* starter) {
    ByteStream* secure = starter->start(pop.socket, &pop.status);
    if (secure == nullptr) {
        pop.failure = starter->failure();
        return false;
    }
    pop.stream = secure;
    return true;
}

// Asks the server to start TLS (STLS); ends the dialogue, after saying so,
// when it will not. Its reply is not echoed, so the output is the same as
// without TLS. Anything it sent after its "+OK" came before the handshake,
// in the clear, and is dropped.
Ending ask_for_tls(Dialogue& pop, TlsStarter* starter) {
    send(pop, "STLS\r\n");
    if (!pop.read(false)) return Ending::at_once;
    if (!pop.positive()) {
        fprintf(pop.notices, "ERROR: the server does not offer STLS, so the login was not sent: try --tls\n");
        return Ending::quit;
    }
    pop_reader_reset();
    return start_tls(pop, starter) ? Ending::still_open : Ending::at_once;
}

// The dialogue up to QUIT; tells how it ends.
Ending converse(Dialogue& pop, const char* user, const char* password, const PopSettings& settings) {
    SockCommon* socket = pop.socket;
    fflush(stdout);
    sock_wait_connected(socket, static_cast<uint16_t>(sock_delay), nullptr, &pop.status);
    if (pop.status != WAIT_DONE) return Ending::at_once;
    if (settings.tls == PopSettings::Tls::implicit && !start_tls(pop, settings.tls_starter))
        return Ending::at_once;
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;
    if (settings.tls == PopSettings::Tls::starttls) {
        Ending ending = ask_for_tls(pop, settings.tls_starter);
        if (ending != Ending::still_open) return ending;
    }

    send(pop, "USER %s\r\n", user);
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;

    send(pop, "PASS %s\r\n", password);
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;

    send(pop, "STAT\r\n");
    say(pop, "STAT\n");
    if (!pop.read(true)) return Ending::at_once;
    if (!pop.positive()) return Ending::quit;
    uint32_t count = 0;
    uint32_t total = 0;
    if (reply_numbers(pop.line.text, &count, &total) != 2) {
        fprintf(pop.notices, "protocol error on STAT\n");
        return Ending::quit;
    }
    say(pop, "Attempting to download %lu messages (%lu bytes)\n", static_cast<unsigned long>(count),
        static_cast<unsigned long>(total));

    if (count > 0 && !learn_pipelining(pop, count)) return Ending::at_once;
    for (unsigned long number = 1; number <= count; ++number) {
        Next next = fetch_message(pop, number, count);
        if (next == Next::quit) return Ending::quit;
        if (next == Next::at_once) return Ending::at_once;
    }
    return Ending::quit;
}

}  // namespace

int pop_dialogue(const char* user, const char* password, IpAddr server, const PopSettings& settings) {
    static Dialogue pop;
    pop.delivery = settings.delivery != nullptr ? settings.delivery : stdout_delivery();
    pop.keep = settings.keep;
    pop.notices = pop.delivery->uses_stdout() ? stdout : stderr;
    pop.progress = settings.quiet ? nullptr : pop.notices;
    pop.progress_sink = StreamSink(pop.notices);

    SockCommon* socket = &pop_socket;
    if (!tcp_sock_connect(&pop_socket, 0, server, settings.port, nullptr)) {
        fprintf(pop.notices, "Sorry, unable to connect to that machine right now!\n");
        return 10;
    }
    static uint8_t receive_buffer[POP_RX_BUFFER_SIZE];
    sock_set_rx_buffer(socket, receive_buffer, POP_RX_BUFFER_SIZE);
    pop_reader_reset();
    // Binary mode: the program splits the lines itself, and each command
    // carries its own CR LF (in line mode the stack would drop a line feed
    // at the front of the buffer as the rest of a line end it had seen).
    say(pop, "waiting...\r");

    pop.socket = &pop_socket;
    static SocketStream plain(socket);
    pop.stream = &plain;
    pop.failure = nullptr;
    pop.status = WAIT_DONE;
    pop.pipelining = false;
    pop.sizes.clear();
    pop.retr_sent = 0;

    if (converse(pop, user, password, settings) == Ending::quit) {
        pop.stream->write("QUIT\r\n");
        pop.stream->finish();
        sock_start_close(socket);
        fflush(stdout);
        sock_wait_finished(socket, static_cast<uint16_t>(sock_delay), nullptr, &pop.status);
    }
    if (pop.status == WAIT_FAILED)
        fprintf(pop.notices, "ERROR: %s\n", pop.failure != nullptr ? pop.failure : pop.stream->error_text());
    say(pop, "\n");
    return 1;
}
