// The two status rows that TCP marks for every segment sent (row 0) and
// received (row 1) when debug_messages is above 1. There is no text screen
// here, so the rows live in memory only: column 1 is a counter character
// bumped for each segment, columns 2 to 5 hold "S", "A", "F", "R" or a
// blank for the SYN, ACK, FIN and RST flags. Nothing is printed.
#include "host.h"
#include "host_internal.h"
#include "screen_rows.h"

namespace {

char screen_rows[SCREEN_ROW_COUNT][SCREEN_COLUMNS];

}  // namespace

void host_screen_flags(int row, uint16_t tcp_flags) {
    if (row < 0 || row >= SCREEN_ROW_COUNT) return;
    char* text = screen_rows[row];
    text[0] = static_cast<char>(text[0] + 1);
    text[1] = (tcp_flags & 0x02) ? 'S' : ' ';
    text[2] = (tcp_flags & 0x10) ? 'A' : ' ';
    text[3] = (tcp_flags & 0x01) ? 'F' : ' ';
    text[4] = (tcp_flags & 0x04) ? 'R' : ' ';
}

const char* host_screen_row(int row) {
    if (row < 0 || row >= SCREEN_ROW_COUNT) return nullptr;
    return screen_rows[row];
}

// Back to the load-time state (for tests).
void host_screen_reset() {
    for (auto& row : screen_rows)
        for (char& column : row) column = '\0';
}
