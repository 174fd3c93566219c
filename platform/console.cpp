// Console output: the stack's messages go to the user's terminal
// (/dev/tty), never to standard output, so they stay out of a redirected
// output file. Without a terminal they go to standard error. With
// ZEPNET_CONSOLE=FILE set they are appended to FILE (tests read them there).
// Every character is written at once, unbuffered, so that it interleaves
// sensibly with whatever the program writes itself.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>

#include "host.h"
#include "host_internal.h"

namespace {

constexpr int CONSOLE_NOT_OPENED = -2;

int terminal_fd = CONSOLE_NOT_OPENED;
int file_fd = -1;
char file_path[PATH_MAX] = "";

int terminal_or_stderr() {
    if (terminal_fd == CONSOLE_NOT_OPENED) {
        terminal_fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (terminal_fd < 0) terminal_fd = -1;
    }
    return terminal_fd >= 0 ? terminal_fd : STDERR_FILENO;
}

// The console file named by ZEPNET_CONSOLE, opened once and kept; opened
// again only when the variable names another file. -1 when unset or when
// the file cannot be opened (a file that failed is not tried again).
int console_file() {
    const char* path = getenv("ZEPNET_CONSOLE");
    if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof file_path) return -1;
    if (strcmp(path, file_path) == 0) return file_fd;
    if (file_fd >= 0) close(file_fd);
    file_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    strcpy(file_path, path);
    return file_fd;
}

}  // namespace

void host_console_char(char c) {
    int fd = console_file();
    if (fd < 0) fd = terminal_or_stderr();
    for (;;) {
        ssize_t written = write(fd, &c, 1);
        if (written == 1 || (written < 0 && errno != EINTR)) return;
    }
}

// Back to the load-time state (for tests): the console file is closed and
// looked up again on the next character, so a later file of the same name
// is opened anew.
void host_console_reset() {
    if (file_fd >= 0) close(file_fd);
    file_fd = -1;
    file_path[0] = '\0';
    if (terminal_fd >= 0) close(terminal_fd);
    terminal_fd = CONSOLE_NOT_OPENED;
}
