#include "pxie220t/PrivilegeExpert.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/Exception.h"
#include "support/ThrowingKoreStatus.h"

namespace tamsa::pxie220t {
namespace {

// The driver's answer to the release of a privilege the device file does
// not hold.
constexpr int32_t kNotHeld = -52026;

}  // namespace

PrivilegeExpert::PrivilegeExpert(tamsa220::iInterfaceProxy_tamsa* proxy) noexcept : proxy(proxy) {}

// What is left over ends with the device file, which the session closes
// after its experts are gone.
PrivilegeExpert::~PrivilegeExpert() = default;

void PrivilegeExpert::AcquirePrivilege(uint32_t privilegeId) {
    releaseLeftOver();
    qxerr::ThrowingKoreStatus status;
    proxy->acquirePrivilege(privilegeId, status);
}

void PrivilegeExpert::ReleasePrivilege(uint32_t privilegeId) {
    try {
        release(privilegeId);
    } catch (...) {
        try {
            release(privilegeId);
        } catch (...) {
            leftOver.push_back(privilegeId);
            throw;
        }
    }
}

void PrivilegeExpert::releaseLeftOver() {
    // Every one is tried, also after a refusal: releasing never waits.
    std::exception_ptr first;
    std::vector<uint32_t> stillHeld;
    for (const uint32_t id : leftOver) {
        std::exception_ptr failure = releaseNamingHeld(id, [&] { releaseOneLeftOver(id); });
        if (!failure) continue;
        stillHeld.push_back(id);
        if (!first) first = std::move(failure);
    }
    leftOver = std::move(stillHeld);
    if (first) std::rethrow_exception(first);
}

void PrivilegeExpert::releaseOneLeftOver(uint32_t privilegeId) {
    try {
        release(privilegeId);
    } catch (const qxerr::Exception& failure) {
        // A release the driver carried out, whose answer was lost, left it
        // listed: the driver no longer holds it, so it is released.
        if (failure.code() != kNotHeld) throw;
    }
}

void PrivilegeExpert::release(uint32_t privilegeId) {
    qxerr::ThrowingKoreStatus status;
    proxy->releasePrivilege(privilegeId, status);
}

}  // namespace tamsa::pxie220t
