// Keys, the ring and what yakline writes to standard output.
//
// Keys are read one at a time from the terminal without echo; whether one
// waits is asked of the stack's keyboard status, which also delivers a
// pending Ctrl-Break. The ring is the console's tone where the terminal is
// a Linux console that grants it, else the terminal bell about once a
// second.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "host.h"
#include "screen_internal.h"
#include "yakline.h"

namespace {

// Ready key status with nothing to read this many times in a row means the
// terminal is gone (end of input); it then counts as Esc, so that no loop
// spins for ever.
constexpr int UNREADABLE_LIMIT = 50;
constexpr int TONE_HERTZ = 1000;
constexpr int TONE_CLOCK_HERTZ = 1193180;

int unreadable_in_a_row = 0;
bool console_tone = false;

void tone_start() {
    int fd = screen_terminal_fd();
    console_tone = fd >= 0 && ioctl(fd, KIOCSOUND, TONE_CLOCK_HERTZ / TONE_HERTZ) == 0;
}

}  // namespace

void tone_stop() {
    if (console_tone) ioctl(screen_terminal_fd(), KIOCSOUND, 0);
    console_tone = false;
}

int (*key_source)() = nullptr;

bool key_waiting() {
    bool terminal = host_key_status() != 0;
    return terminal || key_source != nullptr;
}

int key_read() {
    if (key_source != nullptr) return key_source();
    WINDOW* window = screen_current();
    int key = window != nullptr ? wgetch(window) : ERR;
    if (key != ERR) {
        unreadable_in_a_row = 0;
        if (key == KEY_BACKSPACE) return 8;
        if (key == KEY_ENTER) return 13;
        return key;  // other function keys are above 255
    }
    if (++unreadable_in_a_row >= UNREADABLE_LIMIT) return KEY_ESCAPE_CODE;
    return -1;
}

int key_next() {
    if (key_source != nullptr) return key_source();
    WINDOW* window = screen_current();
    int key = window != nullptr ? wgetch(window) : ERR;
    if (key == ERR) return -1;
    unreadable_in_a_row = 0;
    if (key == KEY_BACKSPACE) return 8;
    if (key == KEY_ENTER) return 13;
    return key;
}

int key_wait(bool ring) {
    if (ring) tone_start();
    bool first_bell = true;
    uint32_t next_bell = 0;
    for (;;) {
        if (ring && !console_tone && (first_bell || deadline_passed(next_bell))) {
            beep();
            first_bell = false;
            next_bell = deadline_secs(1);
        }
        if (key_waiting()) {
            int key = key_read();
            if (key >= 0) {
                if (ring) tone_stop();
                return key;
            }
        }
        net_poll(&talk_socket);  // the stack runs (and idles) while the key is awaited
    }
}

void key_discard_typed() {
    flushinp();
    unreadable_in_a_row = 0;
}

void read_user_id(char* buffer, int size) {
    buffer[0] = '\0';
    WINDOW* window = screen_current();
    if (isatty(STDIN_FILENO) && window != nullptr) {
        nodelay(window, FALSE);
        echo();
        if (wgetnstr(window, buffer, size - 1) == ERR) buffer[0] = '\0';
        noecho();
        nodelay(window, TRUE);
    } else if (fgets(buffer, size, stdin) == nullptr) {
        buffer[0] = '\0';
    }
    buffer[strcspn(buffer, "\r\n")] = '\0';
}

// On a redirected standard output the bytes go there as they are. When
// standard output is the screen's own terminal, writing a line end behind
// curses' back would throw the screen out of step, so the bells are rung
// and the line ends made on the screen instead.
void stdout_bells() {
    if (screen_is_stdout()) {
        beep();
        beep();
        return;
    }
    fputs("\a\a\n", stdout);
    fflush(stdout);
}

void stdout_line_ends_after_user_id() {
    if (screen_is_stdout()) {
        screen_put("\n\r\n\r");
        return;
    }
    fputs("\n\r\n", stdout);
    fflush(stdout);
}
