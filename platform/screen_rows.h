// The in-memory status rows written by host_screen_flags, for tests and
// debugging tools.
#pragma once

constexpr int SCREEN_ROW_COUNT = 2;
constexpr int SCREEN_COLUMNS = 80;

// The 80 characters of status row 0 or 1 (not zero-terminated), or null.
const char* host_screen_row(int row);
