#pragma once

// An attribute provider made of others.

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class CompositeAttributeProviderInterface : public AttributeProviderInterface {
public:
    // Appends a member; members are called in the order they were added.
    virtual void addProvider(AttributeProviderInterface* provider) = 0;
};

}  // namespace qxjsonconfig
