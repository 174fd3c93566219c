// Sizes shared by the configuration reader and the keyword table.
#pragma once

#include "config/settings.h"

// How much of a value HOSTNAME takes into its store (CONFIG_HOSTNAME_STORE_SIZE).
constexpr int CONFIG_HOSTNAME_LENGTH = 50;
// How deep INCLUDE may nest; a file that includes itself stops here.
constexpr int CONFIG_INCLUDE_DEPTH = 16;
// How many files one reading may open in all, includes of includes
// counted; a file that includes itself twice would otherwise open 2^16.
constexpr int CONFIG_INCLUDE_FILES = 64;

inline char (&config_hostname_store)[CONFIG_HOSTNAME_STORE_SIZE] = config_settings.hostname_store;
inline char (&config_domains_store)[CONFIG_TEXT_SIZE] = config_settings.domains_store;

// The file reader's state.
struct ConfigFileState {
    int read_depth = 0;  // how many config_read calls are running (the outermost counts 1)
    int files_read = 0;  // how many files this reading has opened, includes counted
};
extern ConfigFileState config_file_state;

inline int& config_read_depth = config_file_state.read_depth;
inline int& config_files_read = config_file_state.files_read;

// Put the settings and the file reader back to the values the program is
// loaded with (tests only; net_reset calls them).
void config_settings_reset();
void config_file_reset();
