#pragma once

// What a device lookup needs of the cached device configuration: a snapshot
// to search and a way to drop a snapshot that proved stale.
//
// Snapshots are shared read-only: a lookup holds the cached snapshot for as
// long as it searches it and opens a device from it, without copying it and
// without the cache's lock; no lookup writes to it. Dropping the cache
// empties the slot, and a snapshot still held by lookups lives on until the
// last of them lets it go.

#include <memory>

namespace qxjsonconfig {
class ConfigurationData;
}  // namespace qxjsonconfig

namespace tamsa {

using ConfigurationSnapshot = std::shared_ptr<const qxjsonconfig::ConfigurationData>;

class ConfigurationCache {
public:
    virtual ~ConfigurationCache() = default;

    // The cached snapshot, built first when the cache is empty; builtHere
    // tells whether this call built it. Build failures are thrown and leave
    // the cache empty.
    virtual ConfigurationSnapshot take(bool& builtHere) = 0;

    // Empties the cache, so that the next take builds it again.
    virtual void drop() = 0;
};

}  // namespace tamsa
