// BOOTP self-configuration: a request from port 68 to port 67, repeated with
// growing pauses until a reply with our transaction ID comes or the time
// allowed runs out.
#include <cstring>

#include "names/bootp_internal.h"

namespace {

constexpr uint8_t LINK_CLASS_ETHERNET = 1;
constexpr uint8_t LINK_CLASS_SLIP = 6;
constexpr uint8_t OP_REPLY = 2;
constexpr int YIADDR = 16;

struct BootpState {
    // The request in flight while bootp_configure waits, null otherwise.
    const uint8_t* request_in_flight = nullptr;
};
BootpState bootp_state;

const uint8_t*& request_in_flight = bootp_state.request_in_flight;

}  // namespace

void bootp_build_request(uint8_t* request, IpAddr seed) {
    std::memset(request, 0, BOOTP_MESSAGE_SIZE);
    request[0] = 1;  // request
    request[1] = static_cast<uint8_t>(link_class);
    request[2] = link_class == LINK_CLASS_ETHERNET ? 6 : 0;
    std::memcpy(request + 4, &seed, 4);  // the seed's own memory order
    wire_put16(request + 8, 1);
    std::memcpy(request + 28, my_hw_addr.bytes, 6);
    request[236] = 99;
    request[237] = 130;
    request[238] = 83;
    request[239] = 99;
}

bool bootp_address_usable(IpAddr address) {
    uint8_t first = static_cast<uint8_t>(address >> 24);
    return first != 0 && first != 127 && first < 224;
}

bool bootp_reply_acceptable(const uint8_t* reply, int length, const uint8_t* request) {
    return length >= BOOTP_MESSAGE_SIZE && reply[0] == OP_REPLY &&
           std::memcmp(reply + 4, request + 4, 4) == 0 &&
           bootp_address_usable(wire_get32(reply + YIADDR));
}

int bootp_take_datagram(SockCommon* socket, uint8_t* data, int16_t length, const PseudoHeader*,
                        const uint8_t*) {
    if (request_in_flight == nullptr || socket->rx_len > 0) return 0;
    if (!bootp_reply_acceptable(data, length, request_in_flight)) return 0;
    int16_t count = length < socket->rx_capacity ? length : socket->rx_capacity;
    std::memcpy(socket->rx_data, data, static_cast<size_t>(count));
    socket->rx_len = count;
    return count;
}

int bootp_configure() {
    if (link_class == LINK_CLASS_SLIP) return -1;

    IpAddr seed = my_ip;
    my_ip = 0;  // requests go out from 0.0.0.0; replies to any address are taken

    uint8_t request[BOOTP_MESSAGE_SIZE];
    uint8_t reply[BOOTP_MESSAGE_SIZE];
    bootp_build_request(request, seed);

    UdpSocket socket;
    std::memset(&socket, 0, sizeof socket);
    if (!udp_sock_open(&socket, BOOTP_CLIENT_PORT, bootp_server, BOOTP_SERVER_PORT,
                       bootp_take_datagram)) {
        console_text("\n\rUnable to resolve bootp server\n\r");
        return -1;
    }
    request_in_flight = request;

    uint32_t overall_deadline = deadline_secs(static_cast<uint16_t>(bootp_timeout));
    uint16_t pause = static_cast<uint16_t>((seed & 7) + 7);
    uint16_t growth = static_cast<uint16_t>((seed >> 5) & 7);
    uint16_t secs = 1;

    for (;;) {
        sock_write_some(&socket, request, BOOTP_MESSAGE_SIZE);
        secs = static_cast<uint16_t>(secs + pause);
        wire_put16(request + 8, secs);
        pause = static_cast<uint16_t>(pause + growth);
        uint32_t resend_deadline = deadline_secs(pause);

        for (;;) {
            if (deadline_passed(overall_deadline)) goto finish;
            if (deadline_passed(resend_deadline)) break;
            host_key_status();  // lets a pending Ctrl-Break reach break_handler
            if (net_poll(&socket) == 0) {
                udp_sock_close(&socket);
                bootp_state = BootpState{};
                return -1;
            }
            if (sock_bytes_ready(&socket) == 0) continue;
            int got = sock_read_some(&socket, reply, BOOTP_MESSAGE_SIZE);
            socket.rx_len = 0;  // anything past 300 bytes goes with the datagram
            if (bootp_reply_acceptable(reply, got, request)) {
                bootp_take_reply(reply);
                goto finish;
            }
            std::memset(reply, 0, sizeof reply);
        }
    }

finish:
    // Closed directly so that the record, which lives in this frame, leaves
    // the list whatever state it is in.
    udp_sock_close(&socket);
    bootp_state = BootpState{};
    return my_ip != 0 ? 0 : 1;
}

// Back to the value the program is loaded with (for tests).
void bootp_reset() {
    bootp_state = BootpState{};
}
