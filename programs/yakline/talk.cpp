// The talk screen, the lines in its message area, the talk loop and the
// closing report.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host.h"
#include "talk_text.h"
#include "yakline.h"

TcpSocket talk_socket;
char my_id[USER_ID_SIZE] = "me";
char remote_name[USER_ID_SIZE] = "other";
int wait_status = WAIT_DONE;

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

// The message area is 78 columns wide; a line's text fills what the label
// ("%8.8s : ") leaves, and a longer one goes on in rows of its own, each
// under the same label, so that no text ever starts a row by itself.
constexpr int MESSAGE_COLUMNS = 78;
constexpr int LABEL_COLUMNS = 11;

// Typed lines the connection has not taken yet (text and CR LF each), for
// while the other side's window is shut: typing never waits for the peer.
// When this is full too, Enter is refused until it empties.
constexpr int OUTGOING_SIZE = 1024;
char outgoing[OUTGOING_SIZE];
int outgoing_length = 0;
bool status_shown = false;

// Received lines and keys handled in one pass of the talk loop at most.
constexpr int KEYS_PER_PASS = 64;
constexpr int LINES_PER_PASS = 4096;

// A note at the end of the "current line:" row.
void show_status(const char* text) {
    input_area();
    screen_goto(17, 1);
    screen_clear_to_line_end();
    if (text != nullptr) screen_put(text);
    screen_goto(1, 2);
    screen_clear_to_line_end();
    screen_put(typed);
    status_shown = text != nullptr;
}

// Hands what the connection takes of the waiting lines to it.
void send_waiting() {
    SockCommon* socket = &talk_socket;
    if (outgoing_length > 0) {
        sock_mark_push(socket);
        int taken = sock_write_some(socket, reinterpret_cast<const uint8_t*>(outgoing),
                                    static_cast<int16_t>(outgoing_length));
        if (taken > 0) {
            memmove(outgoing, outgoing + taken, static_cast<size_t>(outgoing_length - taken));
            outgoing_length -= taken;
            sock_push(socket);
        }
    }
    if (outgoing_length > 0 && !status_shown)
        show_status("(the other side is not reading: lines wait to be sent)");
    else if (outgoing_length == 0 && status_shown)
        show_status(nullptr);
}

// Queues the typed line and its CR LF; false when there is no room.
bool queue_line(const char* text) {
    size_t length = strlen(text);
    if (outgoing_length + length + 2 > static_cast<size_t>(OUTGOING_SIZE)) return false;
    memcpy(outgoing + outgoing_length, text, length);
    memcpy(outgoing + outgoing_length + length, "\r\n", 2);
    outgoing_length += static_cast<int>(length + 2);
    return true;
}

// Whether the connection holds data the other side will not take: a close
// could then never finish.
bool peer_stuck() {
    return outgoing_length > 0 || (talk_socket.tx_len > 0 && talk_socket.peer_window == 0);
}

// Handles one key; false when it was Esc.
bool handle_key(int key) {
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
        if (!queue_line(typed)) {
            show_status("(the other side is not reading: wait, or Esc to hang up)");
            return true;
        }
        send_waiting();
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

void (*line_shown)(const char* name, const char* text) = nullptr;

void show_line(const char* name, const char* text) {
    if (line_shown != nullptr) line_shown(name, text);
    bool utf8 = screen_utf8();
    char label[USER_ID_SIZE * 2];
    talk_visible(label, sizeof label, name, utf8);
    char visible[2 * TALK_LINE_SIZE + USER_ID_SIZE];
    talk_visible(visible, sizeof visible, text, utf8);
    message_area();
    const char* rest = visible;
    do {
        size_t bytes = talk_row_bytes(rest, MESSAGE_COLUMNS - LABEL_COLUMNS, utf8);
        char row[sizeof visible];
        memcpy(row, rest, bytes);
        row[bytes] = '\0';
        rest += bytes;
        screen_goto(1, 1);
        screen_delete_line();
        screen_goto(1, 21);
        char line[sizeof label + sizeof visible + 8];
        format_talk_label(line, sizeof line, label, row);
        screen_put(line);
    } while (*rest != '\0');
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
        bool worked = false;
        screen_hold();
        // Every key that waits, Esc or Ctrl-C included, is taken in this
        // pass: nothing in it waits for the other side.
        if (key_waiting()) {
            int key = key_read();
            for (int i = 0; key >= 0 && i < KEYS_PER_PASS; ++i) {
                worked = true;
                if (!handle_key(key)) {
                    you_closed = true;
                    break;
                }
                key = key_next();
            }
        }
        if (you_closed) break;
        send_waiting();
        // Every complete line that is buffered is shown in this pass.
        for (int i = 0; i < LINES_PER_PASS; ++i) {
            char received[TALK_LINE_SIZE];
            TalkLine got = take_talk_line(received);
            if (got == TalkLine::none) break;
            worked = true;
            if (got == TalkLine::whole) {
                // The empty end of a line already shown in pieces is not a line.
                if (!in_long_line || received[0] != '\0') show_line(remote_name, received);
                in_long_line = false;
            } else {
                if (received[0] != '\0') show_line(remote_name, received);
                in_long_line = true;
            }
        }
        screen_release();
        // Work done: the next pass looks again at once instead of idling
        // until the next tick.
        if (worked) host_busy();
    }
    screen_release();

    screen_delete_line();
    screen_text_colour(RED);
    if (you_closed) {
        screen_put(" *** YOU CLOSED CONNECTION *** ");
        screen_keep(" *** YOU CLOSED CONNECTION *** ");
        if (peer_stuck()) {
            // The other side takes nothing: a close could only time out, so
            // the connection is reset instead.
            outgoing_length = 0;
            tcp_sock_abort(&talk_socket);
            wait_status = WAIT_CLOSED;
            closing_report();
        }
        sock_start_close(socket);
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
