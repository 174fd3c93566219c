// The stack-wide settings (their record, with the values the program is
// loaded with, is in settings.h) and the configuration's hooks. The
// configuration file and BOOTP change the settings; every layer reads them.
#include "config/config_internal.h"
#include "config/config.h"

ConfigSettings config_settings;
ConfigHooks config_hooks;

// Back to the values the program is loaded with (for tests). The host name
// points back into the record's own store, not the temporary's.
void config_settings_reset() {
    config_settings = ConfigSettings{};
    config_settings.hostname = config_settings.hostname_store;
    config_hooks = ConfigHooks{};
}
