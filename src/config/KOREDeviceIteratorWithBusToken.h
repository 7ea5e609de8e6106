#pragma once

// The devices that publish one device interface through the kernel
// drivers' device-interface directories (/proc/driver/qx), in the sorted
// order of the platform layer's enumeration. The token format names how
// the persistent token is made from the bus properties. Every failure is
// a platform-layer status, thrown as the library's exception.

#include <boost/core/noncopyable.hpp>

#include <memory>

#include "config/DeviceIteratorInterface.h"
#include "config/KOREPersistentTokenPCI.h"

namespace tamsa::nQXKORE000 {
class tDeviceInterfaceIterator;
}

namespace qxjsonconfig::internal {

template <class TokenFormat>
class KOREDeviceIteratorWithBusToken : public DeviceIteratorInterface, private boost::noncopyable {
public:
    // No published interface of that name is an iterator at its end.
    explicit KOREDeviceIteratorWithBusToken(const char* interfaceName);
    ~KOREDeviceIteratorWithBusToken() override;

    void getBusStringProperty(const char* name, std::string& value) override;
    void getBusU32Property(const char* name, uint32_t& value) override;
    void getDeviceStringProperty(const char* name, std::string& value) override;
    void getDeviceU32Property(const char* name, uint32_t& value) override;
    std::string getInterfacePath() override;
    std::string getPersistentToken() override;
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;

private:
    std::unique_ptr<tamsa::nQXKORE000::tDeviceInterfaceIterator> enumeration;
};

extern template class KOREDeviceIteratorWithBusToken<KOREPersistentTokenPCI>;

}  // namespace qxjsonconfig::internal
