// Puts the host services back to the state the program is loaded with, so
// that one test process can run many cases one after the other: the clock
// real again, no break routine, keys off, the console and capture files
// closed, the packet-driver vectors empty. For tests only.
#pragma once

void host_reset();
