// Shared between the screen and the keyboard files of yakline only.
#pragma once

#include <curses.h>

#include <cstdio>

// The window that output and key reads go to; null before screen_open.
WINDOW* screen_current();
// Whether the screen is the terminal that standard output writes to.
bool screen_is_stdout();
// The descriptor of the screen's terminal, or -1.
int screen_terminal_fd();
// Stops a sounding tone (the screen's closing calls this).
void tone_stop();
