// The one call that takes either address text or a host name.
#include "names/names.h"

// Cuts the caller's text at a line end, converts address text directly
// (no packet is sent) and hands anything else to the name resolver.
// 0 on any failure.
IpAddr dns_resolve(char* text) {
    if (text == nullptr) return 0;
    strip_line_end(text);
    if (is_addr_text(text)) return text_to_addr(text);
    return dns_resolve_name(text);
}
