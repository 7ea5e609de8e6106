#pragma once

// The persistent token of a PCI device enumerated through the platform
// layer: PCI:VEN_vvvv&DEV_dddd&SUBSYS_ssssiiii&REV_rr/ followed by the
// driver's slot path, from the device's bus properties, hexadecimal digits
// in upper case.

#include <string>

namespace tamsa::nQXKORE000 {
class tDeviceInterfaceIterator;
}

namespace qxjsonconfig::internal {

struct KOREPersistentTokenPCI {
    // The whole token or the failure of the first property that could not
    // be read; no partial token.
    static std::string makePciPersistentToken(tamsa::nQXKORE000::tDeviceInterfaceIterator& enumeration);
};

}  // namespace qxjsonconfig::internal
