// The trace: the debug file of datagrams sent and received, and the pcap
// capture of every frame.
#pragma once

#include <cstdint>

#include "names/names.h"

void trace_start();
// Registers a secret (a password) that the trace never writes in the clear.
void trace_add_secret(const char* secret);

// The pcap trace: every frame sent or received, in a capture file that
// tcpdump reads, with registered secrets masked. Opens the file at path
// once the driver is open (the link type follows the driver's class) and
// returns 0; 1 after a console message when it cannot be created. Only the
// first file of a run is used: later calls change nothing and return 0.
int trace_pcap_open(const char* path);
// Opens the file named by ZEPNET_PCAP, when that is set.
void trace_pcap_from_environment();

// Puts the trace back to the state the program is loaded with (tests
// only; net_reset calls it). An open trace or capture file is closed.
void trace_reset();
