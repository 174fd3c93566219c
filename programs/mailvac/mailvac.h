// The mailvac program: empties a POP3 mailbox (TCP port 110) onto standard
// output, or into an mbox file or a Maildir, deleting each message on the
// server once it has been stored.
#pragma once

#include <cstdint>

#include "common/byte_stream.h"
#include "delivery.h"
#include "zepnet.h"

constexpr uint16_t POP3_PORT = 110;
constexpr uint16_t POP3S_PORT = 995;

// The receive buffer lent to the connection: the most its 16-bit fields
// can describe, so that the server can keep many segments in flight.
constexpr int POP_RX_BUFFER_SIZE = 32767;
// The program's own buffer, into which received bytes are read and split
// into lines; a line longer than this comes out in pieces.
constexpr int POP_PENDING_SIZE = 32768;
// The start of a line kept as text (for replies and the dot line).
constexpr int POP_LINE_SIZE = 2049;

// How the dialogue goes about it.
struct PopSettings {
    Delivery* delivery = nullptr;  // where messages go; null: standard output
    bool keep = false;             // never send DELE
    bool quiet = false;            // no progress lines
    uint16_t port = POP3_PORT;     // the server's port
    // TLS: none, from the first byte, or after STLS.
    enum class Tls { none, implicit, starttls } tls = Tls::none;
    TlsStarter* tls_starter = nullptr;  // starts it, when asked for
};

// The dialogue: 10 when no connection could be opened, else 1. Progress
// lines (the server's replies, "Getting file # n" ...) share standard
// output with the messages when they go there, else go to standard error;
// so do the notices (a skipped message, a protocol error), which quiet
// leaves alone.
int pop_dialogue(const char* user, const char* password, IpAddr server,
                 const PopSettings& settings = PopSettings{});

// One line from the server, after waiting for it. text gets the start of
// the line; whole tells whether it came in one piece. With an echo the line
// is handed to it as it comes (in pieces when it is long), then its end.
struct PopLine {
    char text[POP_LINE_SIZE];
    bool whole;
};

// How the line is cut: a reply ends at its CR (a LF or zero byte right
// after belongs to the end); a line of a message ends only at CR LF and
// keeps every other byte.
enum class PopText { reply, message };

// False when the wait ended without a line; *status then holds its status.
bool pop_read_line(ByteStream* stream, int* status, PopLine* line, LineSink* echo,
                   PopText kind = PopText::reply);
// The same, straight from the connection.
bool pop_read_line(TcpSocket* socket, int* status, PopLine* line, LineSink* echo,
                   PopText kind = PopText::reply);
// Forgets any buffered text, for a new connection.
void pop_reader_reset();
