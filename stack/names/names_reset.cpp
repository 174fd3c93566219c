// The test-only reset of DNS and BOOTP: each file's state back to the values
// the program is loaded with. net_reset calls it.
#include "names/bootp_internal.h"
#include "names/dns_internal.h"
#include "names/names.h"

void names_reset() {
    dns_suffix_reset();
    bootp_reset();
}
