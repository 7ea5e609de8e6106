#include "pxie220t/PrivilegeGuard.h"

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <utility>

#include "pxie220t/iPrivilegeExpert.h"
#include "support/Exception.h"
#include "support/lumo.h"
#include "support/qxerr.h"
#include "support/qxsdbg.h"

namespace tamsa::pxie220t {

// The release's own status says what went wrong, not which privilege the
// session still holds.
void nameHeldPrivilege(qxerr::Exception& failure, uint32_t id) noexcept {
    qxerr_Status* status = &failure.status;
    const lumo_Grower grower{qxerr_growJsonCallback, status};
    char* position = qxerr_reserveJson(status, 2);
    position = lumo_beginObject(position, "tamsa_debug", grower);
    position = lumo_addString(position, "func", "ReleasePrivilege", grower);
    position = lumo_addString(position, "msg", "the privilege is still held", grower);
    lumo_addUInt(position, "privilege", id, grower);
}

namespace {

void dropFailedRelease(uint32_t id, const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const qxerr::Exception& dropped) {
        QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed with %" PRIi32 ": %s", id, dropped.code(),
                     dropped.what());
    } catch (const std::exception& dropped) {
        QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed: %s", id, dropped.what());
    } catch (...) {
        QXSDBG_PRINT(0x1000, "releasing privilege %" PRIu32 " failed", id);
    }
}

}  // namespace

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

void PrivilegeGuard::releaseAll() {
    if (std::exception_ptr failure = releaseHeld(true)) std::rethrow_exception(failure);
}

std::exception_ptr PrivilegeGuard::releaseHeld(bool keepFirst) noexcept {
    std::exception_ptr first;
    while (acquired > 0) {
        const uint32_t id = ids[--acquired];
        std::exception_ptr failure = releaseNamingHeld(id, [&] { expert->ReleasePrivilege(id); });
        if (!failure) continue;
        if (keepFirst && !first) {
            first = std::move(failure);
        } else {
            dropFailedRelease(id, failure);
        }
    }
    return first;
}

PrivilegeGuard::~PrivilegeGuard() noexcept {
    // A release that throws on the way out would end the process from here;
    // the others must still be released.
    releaseHeld(false);
}

}  // namespace tamsa::pxie220t
