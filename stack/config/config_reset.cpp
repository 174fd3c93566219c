// The test-only reset of the settings and the file reader: each file's state back to the values
// the program is loaded with. net_reset calls it.
#include "config/config.h"
#include "config/config_internal.h"

void config_reset() {
    config_settings_reset();
    config_file_reset();
}
