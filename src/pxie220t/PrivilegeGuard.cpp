#include "pxie220t/PrivilegeGuard.h"

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <utility>

#include "pxie220t/iPrivilegeExpert.h"
#include "support/Exception.h"
#include "support/qxsdbg.h"

namespace tamsa::pxie220t {

PrivilegeGuard::PrivilegeGuard(iPrivilegeExpert* expert, uint32_t privilegeId) : expert(expert), ids{privilegeId} {}

PrivilegeGuard::PrivilegeGuard(iPrivilegeExpert* expert, std::vector<uint32_t> privilegeIds)
    : expert(expert), ids(std::move(privilegeIds)) {
    std::sort(ids.begin(), ids.end());
}

void PrivilegeGuard::acquireAll() {
    // Resumes after what is already held, so the count never passes the list.
    while (acquired < ids.size()) {
        expert->AcquirePrivilege(ids[acquired]);
        ++acquired;
    }
}

PrivilegeGuard::~PrivilegeGuard() noexcept {
    // A release that throws on a normal scope exit would end the process
    // from here; the others must still be released.
    while (acquired > 0) {
        const uint32_t id = ids[--acquired];
        try {
            expert->ReleasePrivilege(id);
        } catch (const qxerr::Exception& failure) {
            QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed with %" PRIi32 ": %s", id, failure.code(),
                         failure.what());
        } catch (const std::exception& failure) {
            QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed: %s", id, failure.what());
        } catch (...) {
            QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed", id);
        }
    }
}

}  // namespace tamsa::pxie220t
