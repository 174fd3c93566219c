// The gateway table: routers for destinations off the local subnet, most
// specific mask first.
#include "link/link_internal.h"

GatewayState gateway_state;

namespace {

// The mask a network number implies by its two top bits.
IpAddr implied_mask(IpAddr net) {
    switch (net >> 30) {
    case 0:
    case 1: return 0xFF000000u;   // 255.0.0.0
    case 2: return 0xFFFFFE00u;   // 255.255.254.0
    default: return 0xFFFFFF00u;  // 255.255.255.0
    }
}

// Cuts text at its first comma: writes a zero over the comma and returns
// what follows it, or null when there is no comma.
char* cut_at_comma(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == ',') {
            *p = '\0';
            return p + 1;
        }
    }
    return nullptr;
}

}  // namespace

void gateway_add(char* text, IpAddr ip) {
    GatewayEntry row{ip, 0, 0};
    if (text != nullptr) {
        char* net_text = cut_at_comma(text);
        char* mask_text = net_text != nullptr ? cut_at_comma(net_text) : nullptr;
        row.router = text_to_addr(text);
        if (net_text != nullptr) {
            row.dest_net = text_to_addr(net_text);
            row.dest_mask = mask_text != nullptr ? text_to_addr(mask_text)
                                                 : implied_mask(row.dest_net);
        }
    }

    if (gateway_count >= GATEWAY_CAPACITY) return;
    int place = 0;
    while (place < gateway_count && gateway_table[place].dest_mask >= row.dest_mask) ++place;
    for (int i = gateway_count; i > place; --i) gateway_table[i] = gateway_table[i - 1];
    gateway_table[place] = row;
    ++gateway_count;
}

// Back to the values the program is loaded with (for tests).
void gateway_reset() {
    gateway_state = GatewayState{};
}
