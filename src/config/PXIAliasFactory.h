#pragma once

// Aliases after the PXI chassis and slot (PXI1Slot4 for chassis 1, slot 4),
// made unique against the aliases already configured (PXI1Slot4_1, ...).
// A device the chassis-query library cannot place, a simulated device
// (which is at no slot, whatever its file says), or any device without the
// library, gets a numbered alias instead.

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

#include "config/AliasFactoryInterface.h"
#include "config/SimpleAliasFactory.h"

namespace qxvpxi {
class VPXILibrary;
}

namespace qxjsonconfig {

class PXIAliasFactory : public AliasFactoryInterface, private boost::noncopyable {
public:
    // The library is not owned and may be NULL; the prefix is a string literal.
    PXIAliasFactory(qxvpxi::VPXILibrary* library, const char* prefix) : library_(library), fallback_(prefix) {}

    std::string makeAlias(DeviceIteratorInterface& iterator, ConfigurationData& data) override;

    static std::string makePxiAlias(int32_t chassis, int32_t slot, ConfigurationData& data);

private:
    qxvpxi::VPXILibrary* library_;
    SimpleAliasFactory fallback_;
};

}  // namespace qxjsonconfig
