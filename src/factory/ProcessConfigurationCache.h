#pragma once

// The process-wide device-configuration cache: the slot and the mutex of the
// library's process-wide state, filled by enumerating this machine's devices
// and merging them with the configuration file.

#include "factory/ConfigurationCache.h"

namespace tamsa {

class ProcessConfigurationCache : public ConfigurationCache {
public:
    static ProcessConfigurationCache& instance();

    // One build at a time, outside the cache mutex: other threads opening
    // devices meanwhile wait for the one build without the mutex.
    ConfigurationSnapshot take(bool& builtHere) override;
    void drop() override;
};

}  // namespace tamsa
