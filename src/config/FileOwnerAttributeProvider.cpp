/*
 * Copies the file's maker, as the iterator reports it, into both JSON objects, or leaves both
 * untouched.
 */
#include "config/FileOwnerAttributeProvider.h"

#include <optional>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"

namespace qxjsonconfig {

void FileOwnerAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&, cJSON* persistent,
                                         cJSON* runtime)
{
    if (iterator == nullptr) {
        return;
    }
    // Tests presence, not value: root's id 0 is still written to both.
    if (const std::optional<uid_t> owner = iterator->getFileOwner()) {
        setOrReplaceUInt(persistent, "file_owner", *owner);
        setOrReplaceUInt(runtime, "file_maker", *owner);
    }
}

}  // namespace qxjsonconfig
