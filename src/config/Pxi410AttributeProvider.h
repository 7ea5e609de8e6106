#pragma once

// Run-time model name and number of the 410 timing card.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace tamsacfx {

class Pxi410AttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;
};

}  // namespace tamsacfx
