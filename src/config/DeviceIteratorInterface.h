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

// The maker of a name that others may have made, whoever owns the file it
// names: a second name of a file in a folder others may write. No user has
// this id.
inline constexpr uid_t kUnknownMaker = static_cast<uid_t>(-1);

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
    // Who made the name of the file that describes the current device,
    // where a file of the configuration folder does: the owner of the file,
    // or of the link that leads to it, and kUnknownMaker where others may
    // have made it; none for a device the system reports.
    virtual std::optional<uid_t> getFileOwner() { return std::nullopt; }
};

}  // namespace qxjsonconfig
