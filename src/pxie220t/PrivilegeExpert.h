#pragma once

// The four device-side privileges (0 to 3) of the 220T's driver. They are
// shared by every session and process that drives the module; the driver
// grants a holder's repeated acquisition at once.

#include <cstdint>

#include "pxie220t/iPrivilegeExpert.h"

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa::pxie220t {

class PrivilegeExpert : public iPrivilegeExpert {
public:
    // The proxy is not owned; it outlives the expert.
    explicit PrivilegeExpert(tamsa220::iInterfaceProxy_tamsa* proxy) noexcept;
    ~PrivilegeExpert() override;

    // Returns when the privilege is held. A failed remote call is thrown
    // with its status, or dropped while an exception unwinds the caller.
    void AcquirePrivilege(uint32_t privilegeId) override;
    void ReleasePrivilege(uint32_t privilegeId) override;

private:
    tamsa220::iInterfaceProxy_tamsa* proxy;
};

}  // namespace tamsa::pxie220t
