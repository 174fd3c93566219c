// daytime server [addminutes]: sets the clock from a TIME server.
#include <cstdio>
#include <cstdlib>

#include "daytime.h"
#include "time_text.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("   DAYTIME  server  [addminutes]\n");
        exit(3);
    }
    int64_t offset = offset_from_command_line(argc, argv);

    net_startup();

    IpAddr server = dns_resolve(argv[1]);
    if (server == 0) {
        printf("Could not resolve host '%s'\n", argv[1]);
        exit(3);
    }

    uint32_t value = get_time(server);
    if (value == 0) {
        printf("Unable to get the time from that host\n");
        exit(1);
    }
    exit(clock_set(unix_time_from_server(value, offset)));
}
