// The PC text screen on a terminal, through curses: an 80 x 25 area in the
// top left of the terminal, text windows given by their corners, 16
// foreground and 8 background colours, writing that wraps and scrolls
// within the window, deleting the line at the cursor and clearing to its
// end.
//
// The screen goes to the terminal itself, never to a redirected standard
// output; keys come from standard input.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "screen_internal.h"
#include "talk_text.h"
#include "yakline.h"

namespace {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int WINDOW_CACHE = 8;

struct TextWindow {
    int left, top, right, bottom;
    WINDOW* window;
};

SCREEN* terminal = nullptr;
FILE* terminal_out = nullptr;
bool out_is_stdout = false;
bool screen_up = false;

TextWindow windows[WINDOW_CACHE];
int window_count = 0;
WINDOW* current = nullptr;

int text_colour = 7;   // light grey
int background = 0;    // black
short colour_pairs[8][8];
short next_pair = 1;

char kept_text[512];
bool terminal_utf8 = false;
bool holding = false;   // updates are gathered until screen_release

// PC colour numbers (blue 1, green 2, cyan 3, red 4, magenta 5, brown 6)
// as curses colours.
const short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The attribute of the current colours: the foreground's bright bit as
// bold, the background's three low bits only (8 is black, as on the PC).
chtype current_attribute() {
    chtype attribute = (text_colour & 8) != 0 ? A_BOLD : A_NORMAL;
    if (!has_colors()) return attribute;
    int fg = text_colour & 7;
    int bg = background & 7;
    if (colour_pairs[fg][bg] == 0 && next_pair < COLOR_PAIRS) {
        init_pair(next_pair, curses_colour[fg], curses_colour[bg]);
        colour_pairs[fg][bg] = next_pair++;
    }
    return attribute | COLOR_PAIR(colour_pairs[fg][bg]);
}

void use_colours(WINDOW* window) {
    chtype attribute = current_attribute();
    wattrset(window, static_cast<int>(attribute));
    wbkgdset(window, attribute | ' ');
}

// Shows what changed in the current window, and leaves the terminal's
// cursor at the window's cursor.
void show() {
    wnoutrefresh(current);
    if (!holding) doupdate();
}

void put_char(unsigned char c) {
    int row, column;
    getyx(current, row, column);
    switch (c) {
    case '\n':
        if (row + 1 < getmaxy(current)) {
            wmove(current, row + 1, column);
        } else {
            wscrl(current, 1);
            wmove(current, row, column);
        }
        break;
    case '\r':
        wmove(current, row, 0);
        break;
    case '\a':
        beep();
        break;
    case '\b':
        if (column > 0) wmove(current, row, column - 1);
        break;
    default:
        waddch(current, c);
        break;
    }
}

void keep_on_close(const char* text) {
    size_t used = strlen(kept_text);
    size_t room = sizeof kept_text - 1 - used;
    strncat(kept_text, text, room);
}

// Ctrl-Break: the stack's handler decides; when it ends the program, the
// terminal is given back first.
int break_then_close() {
    int go_on = break_handler();
    if (go_on == 0) screen_close();
    return go_on;
}

}  // namespace

WINDOW* screen_current() {
    return current;
}

int screen_terminal_fd() {
    return terminal_out != nullptr ? fileno(terminal_out) : -1;
}

bool screen_is_stdout() {
    return out_is_stdout;
}

bool screen_open() {
    if (screen_up) return true;
    out_is_stdout = isatty(STDOUT_FILENO) != 0;
    terminal_out = out_is_stdout ? stdout : fopen("/dev/tty", "w");
    if (terminal_out == nullptr) return false;
    if (getenv("ESCDELAY") == nullptr) set_escdelay(25);
    setlocale(LC_CTYPE, "");
    terminal_utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    terminal = newterm(nullptr, terminal_out, stdin);
    if (terminal == nullptr) return false;
    set_term(terminal);
    screen_up = true;
    if (LINES < SCREEN_ROWS || COLS < SCREEN_COLUMNS) {
        screen_close();
        return false;
    }
    if (has_colors()) start_color();
    cbreak();   // Ctrl-C still raises the break
    noecho();
    nonl();
    current = nullptr;
    screen_window(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    host_set_break_routine(break_then_close);
    atexit(screen_close);
    return true;
}

void screen_close() {
    if (!screen_up) return;
    tone_stop();
    endwin();
    screen_up = false;
    if (kept_text[0] != '\0') {
        // Written straight to the terminal, so nothing in it may be read
        // as a control sequence.
        char visible[3 * sizeof kept_text];
        talk_visible(visible, sizeof visible, kept_text, terminal_utf8, true);
        fprintf(terminal_out, "%s\n", visible);
        kept_text[0] = '\0';
    }
    fflush(terminal_out);
}

void screen_window(int left, int top, int right, int bottom) {
    if (!screen_up) return;
    WINDOW* window = nullptr;
    for (int i = 0; i < window_count; ++i) {
        const TextWindow& known = windows[i];
        if (known.left == left && known.top == top && known.right == right && known.bottom == bottom)
            window = known.window;
    }
    if (window == nullptr && window_count < WINDOW_CACHE && left >= 1 && top >= 1 &&
        right <= SCREEN_COLUMNS && bottom <= SCREEN_ROWS && left <= right && top <= bottom) {
        window = newwin(bottom - top + 1, right - left + 1, top - 1, left - 1);
        if (window != nullptr) {
            scrollok(window, TRUE);
            keypad(window, TRUE);
            nodelay(window, TRUE);
            windows[window_count++] = TextWindow{left, top, right, bottom, window};
        }
    }
    if (window == nullptr) return;  // an impossible rectangle leaves the window as it was
    current = window;
    wmove(current, 0, 0);
    show();
}

void screen_clear() {
    if (current == nullptr) return;
    use_colours(current);
    werase(current);
    wmove(current, 0, 0);
    show();
}

void screen_goto(int column, int row) {
    if (current == nullptr) return;
    if (column < 1 || row < 1 || column > getmaxx(current) || row > getmaxy(current)) return;
    wmove(current, row - 1, column - 1);
    show();
}

void screen_put(const char* text) {
    if (current == nullptr) return;
    use_colours(current);
    for (; *text != '\0'; ++text) put_char(static_cast<unsigned char>(*text));
    show();
}

void screen_printf(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    screen_put(text);
}

void screen_delete_line() {
    if (current == nullptr) return;
    use_colours(current);
    wdeleteln(current);
    show();
}

void screen_clear_to_line_end() {
    if (current == nullptr) return;
    use_colours(current);
    wclrtoeol(current);
    show();
}

void screen_text_colour(int colour) {
    text_colour = colour & 15;
}

void screen_background(int colour) {
    background = colour & 15;
}

bool screen_utf8() {
    return terminal_utf8;
}

void screen_hold() {
    holding = true;
}

void screen_release() {
    holding = false;
    if (screen_up) doupdate();
}

void screen_keep(const char* text) {
    keep_on_close(text);
}
