// Puts every module of the stack back to the state the program is loaded
// with, so that one test process can run many cases one after the other.
// For tests only: a program never calls it. It neither calls the driver nor
// sends anything; call net_shutdown first when the stack was started.
#pragma once

void net_reset();
