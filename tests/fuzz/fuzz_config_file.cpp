// The configuration reader on arbitrary file text: lexing (names, values,
// quotes, comments, line ends), every keyword's value parsing, INCLUDE
// nesting, and the trace's keywords behind the configuration hook.
//
// The input is written to an in-memory file and read through its name under
// /proc/self/fd (a file on disk rewritten for every run would make the run
// wait for the disk). Every "/" in it becomes "_", so that INCLUDE and the
// trace's file name can only name files in the fuzzer's working directory
// (its own work files, if it guesses their names), never devices or system
// files.
//
// After each read: the reader is back at depth 0, the server lists and the
// gateway table stay within their capacities, and the host name and domain
// list are terminated within their stores.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/config_internal.h"
#include "fuzz_checks.h"
#include "harness.h"
#include "trace/trace_internal.h"

namespace {

struct Reader {
    Harness harness{"", FakeDriverOptions{}, 100000, false, true};
    int file = memfd_create("zepnet-config", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(file);

    Reader() {
        if (file < 0) fuzz_invariant_broken("an in-memory file can be made");
        // PRINT and the reader's messages would otherwise fill a file, and
        // DEBUG.PCAP would create a capture file (the variable takes
        // precedence over it).
        setenv("ZEPNET_CONSOLE", "/dev/null", 1);
        setenv("ZEPNET_PCAP", "/dev/null", 1);
        trace_start();
    }
};

Reader& reader() {
    static Reader* r = new Reader();
    return *r;
}

bool terminated_within(const char* text, size_t size) {
    return text != nullptr && std::memchr(text, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader& r = reader();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '/') c = '_';
    if (ftruncate(r.file, 0) != 0 ||
        pwrite(r.file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        fuzz_invariant_broken("the input file can be written");

    // Lists fill up over many inputs; each input starts from empty ones.
    nameserver_count = 0;
    cookie_server_count = 0;
    gateway_count = 0;

    if (config_read(r.path.c_str()) != 0) fuzz_invariant_broken("the input file is read");

    if (config_read_depth != 0) fuzz_invariant_broken("the reader is back at depth 0");
    if (nameserver_count < 0 || nameserver_count > SERVER_LIST_CAPACITY)
        fuzz_invariant_broken("nameservers within the list");
    if (cookie_server_count < 0 || cookie_server_count > SERVER_LIST_CAPACITY)
        fuzz_invariant_broken("cookie servers within the list");
    if (gateway_count < 0 || gateway_count > GATEWAY_CAPACITY)
        fuzz_invariant_broken("gateways within the table");
    if (hostname == config_hostname_store &&
        !terminated_within(hostname, sizeof config_hostname_store))
        fuzz_invariant_broken("the host name is terminated within its store");
    if (domains_list != nullptr && domains_list == config_domains_store &&
        !terminated_within(domains_list, sizeof config_domains_store))
        fuzz_invariant_broken("the domain list is terminated within its store");
    if (!terminated_within(trace_file_name, sizeof trace_file_name))
        fuzz_invariant_broken("the trace file name is terminated within its store");
    return 0;
}
