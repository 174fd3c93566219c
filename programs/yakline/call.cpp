// The calling side: resolve the host, settle the user id, connect to port
// 23, send the own address and user id, and talk once the other side has
// said "ok" and answered.
#include <strings.h>

#include <cstdlib>

#include "talk_text.h"
#include "yakline.h"

void place_call(int argc, char** argv) {
    SockCommon* socket = &talk_socket;
    char* host = split_call_target(argv[1], remote_name, sizeof remote_name);

    IpAddr address = dns_resolve(host);
    if (address == 0) {
        screen_text_colour(4);
        screen_printf("\n\rUnable to resolve '%s'\n\r", host);
        char kept[USER_ID_SIZE + 40];
        snprintf(kept, sizeof kept, "Unable to resolve '%s'", host);
        screen_keep(kept);
        exit(3);
    }

    if (argc > 2) {
        snprintf(my_id, sizeof my_id, "%s", argv[2]);
        screen_printf("Using '%s' as local userid\n\r", my_id);
    } else {
        screen_put("Userid to assume:");
        read_user_id(my_id, sizeof my_id);
        stdout_line_ends_after_user_id();
    }

    if (!tcp_sock_connect(&talk_socket, 0, address, TALK_PORT, nullptr)) {
        screen_put("Unable to open connection.");
        screen_keep("Unable to open connection.");
        exit(1);
    }
    sock_set_mode(socket, MODE_ASCII);
    if (sock_wait_connected(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status) != WAIT_DONE)
        closing_report();

    char own_address[16];
    sock_put_line(socket, addr_to_text(own_address, get_my_ip()));
    sock_put_line(socket, my_id);

    char reply[TALK_LINE_SIZE] = "";
    if (sock_wait_readable(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status) != WAIT_DONE)
        closing_report();
    take_talk_line(reply);
    if (strcasecmp(reply, "ok") != 0) {
        sock_start_close(socket);
        // The reply is the other side's text: shown with its control bytes
        // made visible, here and after the screen has closed.
        char visible[2 * TALK_LINE_SIZE];
        talk_visible(visible, sizeof visible, reply, screen_utf8());
        screen_put("Remote side did not wish to connect");
        screen_printf("MSG: %s\n", visible);
        char kept[sizeof visible + 64];
        snprintf(kept, sizeof kept, "Remote side did not wish to connect\nMSG: %s\n", visible);
        screen_keep(kept);
        sock_wait_finished(socket, static_cast<uint16_t>(sock_delay), nullptr, &wait_status);
        closing_report();
    }

    talk_screen();
    show_line(remote_name, "< remote user has not answerred yet, waiting...>");
    if (sock_wait_readable(socket, 0, nullptr, &wait_status) != WAIT_DONE) closing_report();
    talk_loop();
}
