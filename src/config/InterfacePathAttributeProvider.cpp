/*
 * Adds one string member to the run-time object, and asks the iterator for its path only where
 * there is one, since a null iterator is allowed.
 */
#include "config/InterfacePathAttributeProvider.h"

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void InterfacePathAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&, cJSON*,
                                             cJSON* runtime)
{
    addMember(runtime, "interface_path",
              cJSONUtils::createString(iterator != nullptr ? iterator->getInterfacePath() : std::string()));
}

}  // namespace qxjsonconfig
