// The answering side: listen on port 23, take the caller's address and user
// id, say "ok", ring until the user presses a key, answer and talk.
#include <cstdio>

#include "talk_text.h"
#include "yakline.h"

void answer_call() {
    SockCommon* socket = &talk_socket;
    char address[16];
    screen_put("YAKLINE  [remote_user_id@]remote_host  [my_user_id]");
    screen_put("\n\r\nWaiting for an incomming call\n\r\n");
    screen_printf("(My address is [%s]\n\r", addr_to_text(address, get_my_ip()));

    tcp_sock_listen(&talk_socket, TALK_PORT, 0, 0, nullptr, 0);
    sock_set_mode(socket, MODE_ASCII);
    if (sock_wait_connected(socket, 0, nullptr, &wait_status) != WAIT_DONE) closing_report();
    screen_put("Connection established\r");

    char caller_address[TALK_LINE_SIZE];
    if (sock_wait_readable(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status) != WAIT_DONE)
        closing_report();
    take_talk_line(caller_address);  // not used
    if (sock_wait_readable(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status) != WAIT_DONE)
        closing_report();
    char name[TALK_LINE_SIZE];
    take_talk_line(name);
    // The caller's user id labels its lines: only visible characters.
    talk_visible(remote_name, sizeof remote_name, name, screen_utf8());

    sock_put_line(socket, "ok");
    screen_put("\n\rPress any to go to TALK session.\n\r");
    key_wait(true);
    sock_put_line(socket, "<answerring your call>");

    talk_screen();
    talk_loop();
}
