// The generic providers the store's passes run with, in this order:
// numbered aliases with the prefix "Sync", the serial number, presence, the
// owner of a simulated device's file and the interface path. A case may add providers of its own after them.
#pragma once

#include "config/AliasAttributeProvider.h"
#include "config/CompositeAttributeProvider.h"
#include "config/FileOwnerAttributeProvider.h"
#include "config/InterfacePathAttributeProvider.h"
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"
#include "config/SerialNumberAttributeProvider.h"
#include "config/SimpleAliasFactory.h"

namespace configtest {

class GenericProviders : public qxjsonconfig::CompositeAttributeProvider {
public:
    GenericProviders() : aliases_("Sync"), alias_(&aliases_)
    {
        addProvider(&alias_);
        addProvider(&serial_);
        addProvider(&present_);
        addProvider(&owner_);
        addProvider(&path_);
    }

private:
    qxjsonconfig::SimpleAliasFactory aliases_;
    qxjsonconfig::AliasAttributeProvider alias_;
    qxjsonconfig::SerialNumberAttributeProvider serial_;
    qxjsonconfig::IsSimulatedAndIsPresentAttributeProvider present_;
    qxjsonconfig::FileOwnerAttributeProvider owner_;
    qxjsonconfig::InterfacePathAttributeProvider path_;
};

}  // namespace configtest
