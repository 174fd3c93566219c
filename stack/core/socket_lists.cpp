// The two stack-wide socket lists. Records belong to the program; the open
// routines push them at the head and the close routines unlink them.
#include "core/core.h"
#include "core/core_reset.h"

// The yield hook is none until a program sets one with
// sock_set_yield(nullptr, hook).
SocketLists socket_lists;

// Back to the values the program is loaded with (for tests).
void socket_lists_reset() {
    socket_lists = SocketLists{};
}
