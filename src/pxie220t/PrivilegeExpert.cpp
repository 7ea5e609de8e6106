#include "pxie220t/PrivilegeExpert.h"

#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/ThrowingKoreStatus.h"

namespace tamsa::pxie220t {

PrivilegeExpert::PrivilegeExpert(tamsa220::iInterfaceProxy_tamsa* proxy) noexcept : proxy(proxy) {}

PrivilegeExpert::~PrivilegeExpert() = default;

void PrivilegeExpert::AcquirePrivilege(uint32_t privilegeId) {
    qxerr::ThrowingKoreStatus status;
    proxy->acquirePrivilege(privilegeId, status);
}

void PrivilegeExpert::ReleasePrivilege(uint32_t privilegeId) {
    qxerr::ThrowingKoreStatus status;
    proxy->releasePrivilege(privilegeId, status);
}

}  // namespace tamsa::pxie220t
