#pragma once

// Gives an enumerated device without an alias the one its factory makes.
// An alias, once written, is never changed.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class AliasFactoryInterface;

class AliasAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    // The factory is not owned.
    explicit AliasAttributeProvider(AliasFactoryInterface* factory) : factory_(factory) {}

    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;

private:
    AliasFactoryInterface* factory_;
};

}  // namespace qxjsonconfig
