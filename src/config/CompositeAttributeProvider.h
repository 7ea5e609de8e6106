#pragma once

// Calls its members in the order they were added, with the same arguments.
// It catches nothing: the first failure ends the call and the writes of the
// members called before it stay. The members are not owned.

#include <boost/noncopyable.hpp>

#include <vector>

#include "config/CompositeAttributeProviderInterface.h"

namespace qxjsonconfig {

class CompositeAttributeProvider : public CompositeAttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
    void addProvider(AttributeProviderInterface* provider) override;

private:
    std::vector<AttributeProviderInterface*> providers_;
};

}  // namespace qxjsonconfig
