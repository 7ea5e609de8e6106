#pragma once

// Chains several device iterators into one walk: their devices in the order
// the iterators were given, exhausted ones passed over. Every question
// about the current device goes to the member that stands on it.

#include <boost/core/noncopyable.hpp>

#include <vector>

#include "config/DeviceIteratorInterface.h"

namespace qxjsonconfig {

class CompositeDeviceIterator : public DeviceIteratorInterface, private boost::noncopyable {
public:
    // NULL members are left out. With owns set, the destructor deletes the
    // members, the last first.
    CompositeDeviceIterator(bool owns, DeviceIteratorInterface* first, DeviceIteratorInterface* second = nullptr,
                            DeviceIteratorInterface* third = nullptr, DeviceIteratorInterface* fourth = nullptr,
                            DeviceIteratorInterface* fifth = nullptr);
    ~CompositeDeviceIterator() override;

    void getBusStringProperty(const char* name, std::string& value) override;
    void getBusU32Property(const char* name, uint32_t& value) override;
    void getDeviceStringProperty(const char* name, std::string& value) override;
    void getDeviceU32Property(const char* name, uint32_t& value) override;
    std::string getInterfacePath() override;
    std::string getPersistentToken() override;
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;
    std::optional<uid_t> getFileOwner() override;

private:
    void skipExhausted();
    DeviceIteratorInterface* standing();

    std::vector<DeviceIteratorInterface*> members;
    std::vector<DeviceIteratorInterface*>::iterator current;
    bool owns;
};

}  // namespace qxjsonconfig
