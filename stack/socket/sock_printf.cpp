// Formatted lines: sock_Printf writes one, sock_read_formatted scans one.
#include <stdarg.h>
#include <stdio.h>

#include "socket/socket_internal.h"

int sock_Printf(SockCommon* socket, const char* format, ...) {
    char text[SOCK_PRINTF_SIZE + 1];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return 0;
    if (length > SOCK_PRINTF_SIZE) {
        console_text("ERROR: tcp sock_Printf overrun\n\r");
        return 0;
    }
    return sock_put_line(socket, text);
}

// Does not wait: takes a line only when a complete one is buffered. An
// empty line is taken and gives 0 items.
int sock_read_formatted(SockCommon* socket, const char* format, ...) {
    char line[SOCK_PRINTF_SIZE + 1];
    // An empty line is taken too; tell it from no line by what left the
    // buffer besides a leftover line feed or zero byte at the front.
    int before = socket->rx_len;
    if (before > 0 && (socket->rx_data[0] == 0 || socket->rx_data[0] == '\n')) --before;
    int length = sock_get_line(socket, line, sizeof line);
    if (length == 0 && socket->rx_len >= before) return socket->protocol == 0 ? -1 : 0;
    va_list arguments;
    va_start(arguments, format);
    int items = vsscanf(line, format, arguments);
    va_end(arguments);
    return items < 0 ? 0 : items;
}
