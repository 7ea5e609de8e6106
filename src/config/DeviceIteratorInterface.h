#pragma once

// A walk over the devices that are present now. The iterator stands on one
// device at a time; properties, tokens and the interface path may be asked
// and next called only while atEnd is false. Results are copies; a property
// that cannot be read throws.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qxjsonconfig {

class DeviceIteratorInterface {
public:
    virtual ~DeviceIteratorInterface() = default;

    virtual void getBusStringProperty(const char* name, std::string& value) = 0;
    virtual void getBusU32Property(const char* name, uint32_t& value) = 0;
    virtual void getDeviceStringProperty(const char* name, std::string& value) = 0;
    virtual void getDeviceU32Property(const char* name, uint32_t& value) = 0;
    virtual std::string getInterfacePath() = 0;
    virtual std::string getPersistentToken() = 0;
    virtual std::string getDeviceMatchingToken() = 0;
    virtual void next() = 0;
    virtual bool atEnd() = 0;
    // The user who owns the file that describes the current device, where
    // a file of the configuration folder does; none for a device the
    // system reports.
    virtual std::optional<uid_t> getFileOwner() { return std::nullopt; }
};

}  // namespace qxjsonconfig
