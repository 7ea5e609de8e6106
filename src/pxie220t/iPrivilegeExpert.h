#pragma once

// The hardware privileges of the 220T as the other experts see them.

#include <cstdint>

namespace tamsa::pxie220t {

class iPrivilegeExpert {
public:
    virtual ~iPrivilegeExpert() = default;

    virtual void AcquirePrivilege(uint32_t privilege) = 0;
    virtual void ReleasePrivilege(uint32_t privilege) = 0;
};

}  // namespace tamsa::pxie220t
