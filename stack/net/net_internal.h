// Put the top layer's state back to the values the program is loaded with
// (tests only; net_reset calls it).
#pragma once

void stack_reset();
