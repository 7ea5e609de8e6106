/*
 * Hands data, persistent and runtime on by reference or pointer, so a provider can see what those
 * added before it wrote there; with none added, provide() changes nothing.
 */
#include "config/CompositeAttributeProvider.h"

namespace qxjsonconfig {

void CompositeAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData& data,
                                         cJSON* persistent, cJSON* runtime)
{
    for (AttributeProviderInterface* provider : providers_) {
        provider->provide(iterator, data, persistent, runtime);
    }
}

void CompositeAttributeProvider::addProvider(AttributeProviderInterface* provider)
{
    providers_.push_back(provider);
}

}  // namespace qxjsonconfig
