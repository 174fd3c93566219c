// Put the core's state back to the values the program is loaded with
// (tests only; net_reset calls them all).
#pragma once

void deadline_reset();
void break_flags_reset();
void socket_lists_reset();
