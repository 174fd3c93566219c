#include "harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host_reset.h"
#include "net/net_reset.h"

namespace {

// Directories made by this process, removed when it ends by any normal way
// out (tests that end the program through exit() never run destructors).
std::vector<std::string> made_directories;
pid_t maker = 0;

void remove_directory(const std::string& directory) {
    if (directory.rfind("/tmp/zepnet-test-", 0) != 0) return;
    std::string command = "rm -rf '" + directory + "'";
    int ignored = system(command.c_str());
    (void)ignored;
}

void remove_made_directories() {
    if (getpid() != maker) return;  // a forked child leaves its parent's alone
    for (const auto& directory : made_directories) remove_directory(directory);
    made_directories.clear();
}

// The working directory the process started in; some cases move into their
// harness directory, which is removed at their end.
std::string starting_directory() {
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? path : "/";
}
const std::string start_directory = starting_directory();

// Every net_startup registers the stack's exit handler, and those handlers
// stay registered after the case that started the stack has ended. When a
// later case ends a child process (a death test) or the test program ends,
// they shut a stack down that is no longer there, and say so on the
// console. Registered after them, this runs before them and sends their
// words nowhere instead of into a later case's console file.
void quiet_earlier_exit_handlers() {
    setenv("ZEPNET_CONSOLE", "/dev/null", 1);
}

}  // namespace

Harness::Harness(const std::string& config, const FakeDriverOptions& options, uint32_t start_tick,
                 bool start, bool config_missing) {
    char pattern[] = "/tmp/zepnet-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
    directory = made ? made : "/tmp";
    if (made != nullptr) {
        if (maker == 0) {
            maker = getpid();
            atexit(remove_made_directories);
        }
        made_directories.push_back(directory);
    }
    console_path = directory + "/console.txt";
    setenv("ZEPNET_CONSOLE", console_path.c_str(), 1);
    setenv("ZEPNET_CFG", directory.c_str(), 1);
    unsetenv("ZEPNET.CFG");
    if (!config_missing) write_file("ZEPNET.CFG", config);
    host_clock_use_virtual(start_tick);
    fake_driver_install(options);
    net_install_hooks();
    if (start) net_startup();
}

Harness::~Harness() {
    harness_reset();
    remove_directory(directory);
}

void harness_reset() {
    if (stack_started != 0) net_shutdown();
    net_reset();
    fake_driver_reset();
    host_reset();
    unsetenv("ZEPNET_CONSOLE");
    unsetenv("ZEPNET_CFG");
    if (chdir(start_directory.c_str()) != 0)
        ADD_FAILURE() << "cannot go back to " << start_directory;
    atexit(quiet_earlier_exit_handlers);
}

std::string Harness::console() const {
    std::ifstream in(console_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Harness::clear_console() {
    std::ofstream out(console_path, std::ios::binary | std::ios::trunc);
}

std::vector<ParsedFrame> Harness::sent() const {
    std::vector<ParsedFrame> frames;
    for (const auto& frame : fake_driver_sent())
        frames.push_back(parse_frame(frame, link_header_length == 14 ? 14 : 0));
    return frames;
}

void Harness::clear_sent() { fake_driver_clear_sent(); }

void Harness::inject(const Bytes& frame) { fake_driver_inject(frame); }

void Harness::run_ticks(uint32_t ticks, SockCommon* socket) {
    // An idle pass of net_poll moves the virtual clock by itself; a pass that
    // was busy does not, so the harness moves it then.
    for (uint32_t moved = 0; moved < ticks;) {
        uint32_t before = host_tick_count();
        net_poll(socket);
        uint32_t delta = (host_tick_count() + HOST_TICKS_PER_DAY - before) % HOST_TICKS_PER_DAY;
        if (delta == 0) {
            host_clock_advance(1);
            delta = 1;
        }
        moved += delta;
    }
}

void Harness::run_seconds(unsigned seconds, SockCommon* socket) {
    run_ticks(seconds * 1165u / 64u + 1, socket);
}

bool harness_answer_arp(const ParsedFrame& frame) {
    if (!frame.ok || frame.type != 0x0806) return false;
    if (frame.arp_operation == 1 && frame.arp_target_ip == PEER_IP)
        fake_driver_inject(eth_frame(STACK_MAC, PEER_MAC, 0x0806,
                                     arp_packet(2, PEER_MAC, PEER_IP, STACK_MAC, STACK_IP)));
    return true;
}

void Harness::write_file(const std::string& name, const std::string& text) const {
    std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
}
