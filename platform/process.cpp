// Ending the program, reading its environment and finding its own path.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host.h"

void host_exit_now(int status) {
    _exit(status);
}

const char* host_getenv(const char* name) {
    return getenv(name);
}

bool host_program_path(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    if (length < 0 || static_cast<size_t>(length) >= size) return false;  // missing or cut off
    buffer[length] = '\0';
    return true;
}
