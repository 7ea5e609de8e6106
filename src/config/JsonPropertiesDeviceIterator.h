#pragma once

// An iterator that reads the current device's properties into one JSON
// object when the device becomes current: both property groups answer from
// that object's members, names found without regard to case.

#include <cstdint>
#include <string>

#include "config/DeviceIteratorInterface.h"
#include "support/CppJson.h"

namespace tamsacfx {

class JsonPropertiesDeviceIterator : public qxjsonconfig::DeviceIteratorInterface {
public:
    void getBusStringProperty(const char* name, std::string& value) override;
    void getBusU32Property(const char* name, uint32_t& value) override;
    void getDeviceStringProperty(const char* name, std::string& value) override;
    void getDeviceU32Property(const char* name, uint32_t& value) override;

protected:
    CppJson properties;
};

}  // namespace tamsacfx
