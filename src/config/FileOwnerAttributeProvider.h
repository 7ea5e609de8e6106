#pragma once

// Persistent "file_owner": the user who made the name of the file that
// describes an enumerated simulated device (kUnknownMaker where others may
// have made it), replacing what was stored, as the file may be made again
// by another user. Devices the system reports get none, and a stored device
// keeps what it has: the owner of a device whose file is gone is what the
// configuration bounds its record by. Anyone who may write the file may
// write that member too; what this pass's walk saw of the file is the
// run-time "file_maker", which no save keeps and which only a device whose
// file this pass read has: the look-up trusts that one alone.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class FileOwnerAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
