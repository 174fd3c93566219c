// Sizes shared by the configuration reader and the keyword table.
#pragma once

// Name, value and path buffers hold 79 characters and a terminator.
constexpr int CONFIG_TEXT_SIZE = 80;
// The store HOSTNAME copies into by default, and how much of a value it takes.
constexpr int CONFIG_HOSTNAME_STORE_SIZE = 52;
constexpr int CONFIG_HOSTNAME_LENGTH = 50;
// How deep INCLUDE may nest; a file that includes itself stops here.
constexpr int CONFIG_INCLUDE_DEPTH = 16;
// How many files one reading may open in all, includes of includes
// counted; a file that includes itself twice would otherwise open 2^16.
constexpr int CONFIG_INCLUDE_FILES = 64;

extern char config_hostname_store[CONFIG_HOSTNAME_STORE_SIZE];
extern char config_domains_store[CONFIG_TEXT_SIZE];

// How many config_read calls are running (the outermost counts 1).
extern int config_read_depth;
extern int config_files_read;

// Put the settings and the file reader back to the values the program is
// loaded with (tests only; net_reset calls them).
void config_settings_reset();
void config_file_reset();
