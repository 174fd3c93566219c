// A test tool: brings the stack up over the device named by ZEPNET_PKTDRV,
// configured from ZEPNET_CFG, and does one thing its arguments ask for.
//
//   probe_udp answer SECONDS
//       polls for SECONDS, answering ARP requests and pings
//   probe_udp resolve IP [SECONDS [again]]
//       prints the Ethernet address found for IP (status 1 when none), then
//       goes on answering for SECONDS (the device stays up meanwhile); with
//       "again" it then resolves IP once more and prints that answer too
//   probe_udp udp-send IP PORT TEXT [LOCALPORT]
//       sends TEXT in one datagram and prints the reply ("reply: ...");
//       status 1 without a reply within 3 seconds, 2 when IP cannot be
//       resolved, 3 when the socket died (port unreachable)
//   probe_udp udp-echo PORT SECONDS [every]
//       waits up to SECONDS for a datagram to PORT, prints it ("got: ...")
//       and sends "echo: " and the text back to its sender; with "every" it
//       goes on doing so, for any sender, until the SECONDS are up
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "link/link.h"
#include "zepnet.h"

namespace {

constexpr uint16_t REPLY_WAIT_SECS = 3;

int usage() {
    std::fprintf(stderr,
                 "usage: probe_udp answer SECONDS | resolve IP [SECONDS [again]] |\n"
                 "       udp-send IP PORT TEXT [LOCALPORT] | udp-echo PORT SECONDS [every]\n");
    return 64;
}

IpAddr address_argument(const char* text) {
    IpAddr address = text_to_addr(text);
    if (address == 0) std::fprintf(stderr, "not an address: %s\n", text);
    return address;
}

void keep_answering(uint16_t seconds) {
    uint32_t until = deadline_secs(seconds);
    while (!deadline_passed(until)) net_poll(nullptr);
}

int answer(uint16_t seconds) {
    keep_answering(seconds);
    std::printf("answered for %u seconds\n", seconds);
    return 0;
}

bool print_resolved(IpAddr address) {
    EthAddr hw{};
    if (!resolve_link_addr(address, &hw)) {
        std::printf("unresolved\n");
        return false;
    }
    std::printf("%02x:%02x:%02x:%02x:%02x:%02x\n", hw.bytes[0], hw.bytes[1], hw.bytes[2],
                hw.bytes[3], hw.bytes[4], hw.bytes[5]);
    return true;
}

int resolve(IpAddr address, uint16_t linger, bool again) {
    if (!print_resolved(address)) return 1;
    keep_answering(linger);
    if (again && !print_resolved(address)) return 1;
    return 0;
}

// Prints what the socket holds, prefixed by label.
void print_received(UdpSocket& socket, const char* label) {
    char text[2100];
    int count = udp_copy_out(&socket, reinterpret_cast<uint8_t*>(text), sizeof text - 1);
    text[count > 0 ? count : 0] = '\0';
    std::printf("%s%s\n", label, text);
}

int udp_send(IpAddr address, uint16_t port, const char* text, uint16_t local_port) {
    static UdpSocket socket;
    if (!udp_sock_open(&socket, local_port, address, port, nullptr)) {
        std::printf("unresolved\n");
        return 2;
    }
    udp_send_datagram(&socket, reinterpret_cast<const uint8_t*>(text),
                      static_cast<uint16_t>(std::strlen(text)));
    uint32_t until = deadline_secs(REPLY_WAIT_SECS);
    while (!deadline_passed(until)) {
        if (net_poll(&socket) == 0) {
            std::printf("dead: %s\n", "port unreachable");
            return 3;
        }
        if (socket.rx_len > 0) {
            print_received(socket, "reply: ");
            return 0;
        }
    }
    std::printf("no reply\n");
    return 1;
}

int udp_echo(uint16_t port, uint16_t seconds, bool every) {
    static UdpSocket socket;
    udp_sock_open(&socket, port, 0, 0, nullptr);
    uint32_t until = deadline_secs(seconds);
    int answered = 0;
    while (!deadline_passed(until)) {
        net_poll(&socket);
        if (socket.rx_len <= 0) continue;
        char text[2100] = "echo: ";
        size_t prefix = std::strlen(text);
        int count = udp_copy_out(&socket, reinterpret_cast<uint8_t*>(text + prefix),
                                 static_cast<int16_t>(sizeof text - prefix - 1));
        text[prefix + count] = '\0';
        std::printf("got: %s\n", text + prefix);
        std::fflush(stdout);
        udp_send_datagram(&socket, reinterpret_cast<const uint8_t*>(text),
                          static_cast<uint16_t>(prefix + count));
        if (every) {
            // Unbound again, so that the next datagram may come from anyone.
            ++answered;
            udp_sock_open(&socket, port, 0, 0, nullptr);
            continue;
        }
        // Stay a moment to answer the peer's ARP questions, if any.
        keep_answering(1);
        return 0;
    }
    if (answered > 0) return 0;
    std::printf("nothing received\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* command = argv[1];
    net_startup();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (std::strcmp(command, "answer") == 0) return answer(static_cast<uint16_t>(std::atoi(argv[2])));
    if (std::strcmp(command, "resolve") == 0) {
        IpAddr address = address_argument(argv[2]);
        uint16_t linger = argc >= 4 ? static_cast<uint16_t>(std::atoi(argv[3])) : 0;
        bool again = argc >= 5 && std::strcmp(argv[4], "again") == 0;
        return address != 0 ? resolve(address, linger, again) : 64;
    }
    if (std::strcmp(command, "udp-send") == 0 && argc >= 5) {
        IpAddr address = address_argument(argv[2]);
        if (address == 0) return 64;
        uint16_t local_port = argc >= 6 ? static_cast<uint16_t>(std::atoi(argv[5])) : 0;
        return udp_send(address, static_cast<uint16_t>(std::atoi(argv[3])), argv[4], local_port);
    }
    if (std::strcmp(command, "udp-echo") == 0 && argc >= 4)
        return udp_echo(static_cast<uint16_t>(std::atoi(argv[2])),
                        static_cast<uint16_t>(std::atoi(argv[3])),
                        argc >= 5 && std::strcmp(argv[4], "every") == 0);
    return usage();
}
