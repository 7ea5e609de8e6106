#pragma once

// Run-time external-calibration description: not writable, a recommended
// interval of 12.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace tamsacfx {

class CalibrationAttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;
};

}  // namespace tamsacfx
