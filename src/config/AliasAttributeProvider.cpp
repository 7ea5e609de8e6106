/*
 * Adds a factory-made alias to the persistent object only.
 */
#include "config/AliasAttributeProvider.h"

#include "config/AliasFactoryInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void AliasAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData& data,
                                     cJSON* persistent, cJSON*)
{
    // A null iterator is a device known only from the file: makeAlias takes a reference, so there
    // is nothing to pass it.
    if (iterator == nullptr || hasMember(persistent, "alias")) {
        return;
    }
    addMember(persistent, "alias", cJSONUtils::createString(factory_->makeAlias(*iterator, data)));
}

}  // namespace qxjsonconfig
