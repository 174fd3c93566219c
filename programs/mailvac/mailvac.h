// The mailvac program: empties a POP3 mailbox (TCP port 110) onto standard
// output, deleting each message on the server once it has been written.
#pragma once

#include <cstdint>

#include "zepnet.h"

constexpr uint16_t POP3_PORT = 110;

// Replies and mail lines are taken into buffers that hold a whole receive
// buffer (2048 bytes) and the terminator, so any line that fits in the
// receive buffer comes out whole; longer ones come out in pieces.
constexpr int POP_LINE_SIZE = SOCK_BUFFER_SIZE + 1;

// The dialogue: 10 when no connection could be opened, else 1.
int pop_dialogue(const char* user, const char* password, IpAddr server);

// One line from the server, after waiting for it. text gets the line (for a
// line longer than the receive buffer: its first piece); whole tells whether
// it came in one piece. With echo every piece is written to standard output
// as it comes, and the line's end as a newline.
struct PopLine {
    char text[POP_LINE_SIZE];
    bool whole;
};

// False when the wait ended without a line; *status then holds its status.
bool pop_read_line(TcpSocket* socket, int* status, PopLine* line, bool echo);
