// yakline [options] [[remote_user_id@]remote_host [my_user_id]]: talk line by line
// with another user over TCP port 23.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "yakline.h"

int main(int argc, char** argv) {
    // The words from the host on, as if no option had been given.
    int first = yakline_options(argc, argv);
    argc -= first - 1;
    argv += first - 1;

    net_startup();
    host_keyboard_enable(true);  // keys wake the stack's idle wait
    if (!screen_open()) {
        fprintf(stderr, "yakline needs a terminal of at least 80 columns and 25 lines\n");
        exit(1);
    }
    screen_clear();
    screen_put("YAKLINE : (experimental version)\n\n\r");
    strcpy(my_id, "me");

    if (argc < 2) answer_call();
    place_call(argc, argv);
}
