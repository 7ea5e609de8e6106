#pragma once

// Run-time model name and number of the 220T clock router.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace tamsacfx {

class Pxie220tAttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;
};

}  // namespace tamsacfx
