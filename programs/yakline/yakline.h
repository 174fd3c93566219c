// The yakline program: two people talk line by line over TCP port 23 on a
// split text screen. Without arguments it waits for a call; with a host it
// calls that host.
#pragma once

#include <cstdint>

#include "zepnet.h"

constexpr uint16_t TALK_PORT = 23;

// A line from the other side is read into a buffer of 81 bytes, so that a
// line of 79 characters and its carriage return lie within the 80 bytes
// sock_get_line looks at; longer lines come out in pieces.
constexpr int TALK_LINE_SIZE = 81;
// The typed line: the other side reads at most 79 characters per line, so
// further characters are refused.
constexpr int TYPED_LINE_MAX = 79;
constexpr int USER_ID_SIZE = 80;

extern TcpSocket talk_socket;
extern char my_id[USER_ID_SIZE];
extern char remote_name[USER_ID_SIZE];
// The status of the last wait, for the closing report.
extern int wait_status;

// ---------------------------------------------------------------- the two sides
// Reads the options (--help, --version) and returns the argv index of the
// first other word; mistakes end the program.
int yakline_options(int argc, char** argv);

[[noreturn]] void answer_call();
[[noreturn]] void place_call(int argc, char** argv);

// ---------------------------------------------------------------- talking
void talk_screen();
void show_line(const char* name, const char* text);
// Called with each line show_line puts in the message area, as it was
// given (before its control bytes are made visible); null: nobody. Lets a
// test see the conversation without a terminal.
extern void (*line_shown)(const char* name, const char* text);
[[noreturn]] void talk_loop();
// "REMOTE HOST CLOSED CONNECTION" or "Connection closed" by the last wait
// status, then the end with status 0.
[[noreturn]] void closing_report();

// What take_talk_line took.
enum class TalkLine {
    none,      // nothing: no line is complete yet
    whole,     // a whole line
    piece,     // part of a line too long for the buffer (or cut by a zero byte)
};
// Takes the next line (or piece of one) out of the socket into text
// (TALK_LINE_SIZE bytes); never waits.
TalkLine take_talk_line(char* text);

// ---------------------------------------------------------------- the text screen
// An 80 x 25 screen of 16-colour text with windows, as on the PC: positions
// count from 1 within the current window; writing wraps at the window's
// right edge and scrolls it at its bottom; "\n" moves down one row in the
// same column and "\r" back to the first column.
bool screen_open();      // false: no terminal of at least 80 x 25
void screen_close();     // gives the terminal back; idempotent
void screen_window(int left, int top, int right, int bottom);
void screen_clear();
void screen_goto(int column, int row);
void screen_put(const char* text);
void screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void screen_delete_line();
void screen_clear_to_line_end();
void screen_text_colour(int colour);
void screen_background(int colour);
// Text that is written again on the terminal once the screen is closed, so
// that the program's last words stay readable after it has ended (control
// bytes in it are shown as ^X, never sent as such).
void screen_keep(const char* text);
// Whether the terminal reads UTF-8.
bool screen_utf8();
// Between hold and release the changes are gathered and reach the terminal
// at once on release.
void screen_hold();
void screen_release();

// ---------------------------------------------------------------- keys and sounds
constexpr int KEY_ESCAPE_CODE = 27;
// One key (a byte, or above 255 for a function key of the terminal), or
// -1 when none could be read. The terminal's Backspace and Enter keys come
// as 8 and 13.
int key_read();
// Whether a key may wait: asks the stack's keyboard status (which also
// delivers a pending Ctrl-Break), or says yes when key_source is set.
bool key_waiting();
// Keys from elsewhere than the terminal: the next key, or -1 when none
// waits. Null (the program): the terminal. Lets a test type.
extern int (*key_source)();
// Waits for one key, running the stack meanwhile; with ring, the bell
// sounds about once a second (or the console's tone plays) until then.
int key_wait(bool ring);
void key_discard_typed();
// A key already waiting, or -1; never counts towards the end of input.
int key_next();
// Reads the user id, from the terminal with echo or from standard input.
void read_user_id(char* buffer, int size);
// What the program writes to standard output: the two bells of the talk
// screen, and the line ends after a typed user id.
void stdout_bells();
void stdout_line_ends_after_user_id();
