// The talk screen, the lines in its message area, the talk loop and the
// closing report.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host.h"
#include "talk_text.h"
#include "yakline.h"

namespace {

constexpr int WHITE = 15;
constexpr int MAGENTA = 5;
constexpr int RED = 4;
constexpr int BLACK_BACKGROUND = 8;  // its three background bits are black

constexpr int KEY_TAB_CODE = 9;
constexpr int KEY_BACKSPACE_CODE = 8;
constexpr int KEY_DELETE_CODE = 127;
constexpr int KEY_RETURN_CODE = 13;
constexpr int KEY_LINE_FEED_CODE = 10;

void message_area() {
    screen_window(2, 2, 79, 23);
}

void input_area() {
    screen_window(1, 24, 80, 25);
}

bool is_backspace(int key) {
    return key == KEY_BACKSPACE_CODE || key == KEY_DELETE_CODE;
}

bool is_enter(int key) {
    return key == KEY_RETURN_CODE || key == KEY_LINE_FEED_CODE;
}

// Characters that can go into the typed line: printable ones, and bytes
// above 127 (parts of characters beyond ASCII). Other control keys and the
// terminal's function keys are ignored.
bool is_typable(int key) {
    return (key >= ' ' && key < KEY_DELETE_CODE) || (key > KEY_DELETE_CODE && key <= 0xFF);
}

// The typed line, at most TYPED_LINE_MAX characters.
char typed[TYPED_LINE_MAX + 1];
int typed_length = 0;

// Handles one key; false when it was Esc.
bool handle_key(int key) {
    SockCommon* socket = &talk_socket;
    if (key == KEY_ESCAPE_CODE) return false;
    if (is_backspace(key)) {
        if (typed_length > 0) {
            typed[--typed_length] = '\0';
            screen_delete_line();
            screen_goto(1, 2);
            screen_put(typed);
        }
        return true;
    }
    if (is_enter(key)) {
        sock_put_line(socket, typed);
        show_line(my_id, typed);
        screen_delete_line();
        typed_length = 0;
        typed[0] = '\0';
        return true;
    }
    if (key == KEY_TAB_CODE) key = ' ';
    if (!is_typable(key) || typed_length >= TYPED_LINE_MAX) return true;
    typed[typed_length++] = static_cast<char>(key);
    typed[typed_length] = '\0';
    screen_goto(1, 2);
    screen_clear_to_line_end();
    screen_put(typed);
    return true;
}

}  // namespace

void talk_screen() {
    stdout_bells();
    screen_text_colour(WHITE);
    screen_background(MAGENTA);
    screen_window(1, 1, 80, 25);
    screen_clear();
    screen_goto(1, 1);
    screen_put("  messages:");
    screen_goto(1, 24);
    screen_put("  current line:");
    message_area();
    screen_background(BLACK_BACKGROUND);
    screen_clear();
    input_area();
    screen_clear();
    screen_goto(1, 2);
}

void show_line(const char* name, const char* text) {
    message_area();
    screen_goto(1, 1);
    screen_delete_line();
    screen_goto(1, 21);
    char line[USER_ID_SIZE + TALK_LINE_SIZE + 8];
    format_talk_label(line, sizeof line, name, text);
    screen_put(line);
    input_area();
    screen_goto(1, 2);
}

void talk_loop() {
    SockCommon* socket = &talk_socket;
    show_line(remote_name, "connected");
    typed_length = 0;
    typed[0] = '\0';
    bool you_closed = false;
    bool in_long_line = false;  // the last thing shown was a piece of a longer line

    while (net_poll(socket)) {
        if (host_key_status()) {
            int key = key_read();
            if (key >= 0 && !handle_key(key)) {
                sock_start_close(socket);
                you_closed = true;
                break;
            }
        }
        char received[TALK_LINE_SIZE];
        TalkLine got = take_talk_line(received);
        if (got == TalkLine::whole) {
            // The empty end of a line already shown in pieces is not a line.
            if (!in_long_line || received[0] != '\0') show_line(remote_name, received);
            in_long_line = false;
        } else if (got == TalkLine::piece) {
            if (received[0] != '\0') show_line(remote_name, received);
            in_long_line = true;
        }
    }

    screen_delete_line();
    screen_text_colour(RED);
    if (you_closed) {
        screen_put(" *** YOU CLOSED CONNECTION *** ");
        screen_keep(" *** YOU CLOSED CONNECTION *** ");
        sock_wait_finished(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status);
        closing_report();
    }
    screen_put(" *** OTHER PERSON CLOSED CONNECTION *** ");
    screen_keep(" *** OTHER PERSON CLOSED CONNECTION *** ");
    sleep(1);
    key_discard_typed();
    key_wait(false);
    exit(0);
}

void closing_report() {
    const char* text = nullptr;
    if (wait_status == WAIT_FAILED) text = "REMOTE HOST CLOSED CONNECTION";
    if (wait_status == WAIT_CLOSED) text = "Connection closed";
    if (text != nullptr) {
        screen_put(text);
        screen_keep(text);
    }
    exit(0);
}
