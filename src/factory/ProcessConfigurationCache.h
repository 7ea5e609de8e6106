#pragma once

// The process-wide device-configuration cache: the slot and the mutex of the
// library's process-wide state, filled by enumerating this machine's devices
// and merging them with the configuration file.

#include "factory/ConfigurationCache.h"

namespace tamsa {

class ProcessConfigurationCache : public ConfigurationCache {
public:
    static ProcessConfigurationCache& instance();

    // Under the cache mutex; the build holds it throughout, so other
    // threads opening devices wait for the one build.
    ConfigurationSnapshot take(bool& builtHere) override;
    void drop() override;
};

}  // namespace tamsa
