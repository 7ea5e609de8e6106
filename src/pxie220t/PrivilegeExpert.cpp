#include "pxie220t/PrivilegeExpert.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <utility>

#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/ThrowingKoreStatus.h"

namespace tamsa::pxie220t {
namespace {

// The driver's answer to the release of a privilege the device file does
// not hold. The channel maps some errnos to the same code, so only the
// code of an answered call means this.
constexpr int64_t kNotHeld = -52026;

}  // namespace

PrivilegeExpert::PrivilegeExpert(tamsa220::iInterfaceProxy_tamsa* proxy) noexcept : proxy(proxy) {}

// What is left over ends with the device file, which the session closes
// after its experts are gone.
PrivilegeExpert::~PrivilegeExpert() = default;

void PrivilegeExpert::AcquirePrivilege(uint32_t privilegeId) {
    // One held level of a left-over's privilege covers it already; the
    // others must go before anything is acquired.
    const auto [id, failure] = settleLeftOver([&](uint32_t leftOverId) { return !holdsLevel(leftOverId); });
    if (failure) std::rethrow_exception(releaseNamingHeld(id, [&] { std::rethrow_exception(failure); }));
    // Reserved first, so that a held privilege is always counted.
    held.reserve(held.size() + 1);
    {
        qxerr::ThrowingKoreStatus status;
        proxy->acquirePrivilege(privilegeId, status);
    }
    held.push_back(privilegeId);
}

void PrivilegeExpert::ReleasePrivilege(uint32_t privilegeId) {
    // This level ends here, released or left over.
    const auto level = std::find(held.rbegin(), held.rend(), privilegeId);
    if (level != held.rend()) held.erase(std::next(level).base());
    const bool outerHeld = holdsLevel(privilegeId);
    leftOver.reserve(leftOver.size() + 1);

    const Attempt first = attempt(privilegeId);
    if (first.failure) {
        // The driver's own word that the file holds no such level: nothing
        // is left to release, and the operation has to know that it may
        // have run without it.
        if (first.outcome == Outcome::notHeld) std::rethrow_exception(first.failure);
        std::exception_ptr failure = first.failure;
        // A refusal is safe to repeat; a release the driver may have carried
        // out is not while an outer level stands, which the repeat would end.
        if (!(first.outcome == Outcome::unknown && outerHeld)) {
            const Attempt again = attempt(privilegeId);
            failure = settles(again) ? nullptr : again.failure;
        }
        if (failure) {
            leftOver.push_back(privilegeId);
            std::rethrow_exception(failure);
        }
    }
    if (outerHeld) return;
    if (const Unsettled unsettled = settleLeftOver([&](uint32_t id) { return id == privilegeId; });
        unsettled.failure)
        std::rethrow_exception(unsettled.failure);
}

PrivilegeExpert::Attempt PrivilegeExpert::attempt(uint32_t privilegeId) noexcept {
    bool answered = false;
    int64_t code = 0;
    try {
        qxerr::ThrowingKoreStatus status;
        answered = proxy->releasePrivilegeAnswered(privilegeId, status);
        code = status.code;
    } catch (...) {
        if (!answered) return {Outcome::unknown, std::current_exception()};
        return {code == kNotHeld ? Outcome::notHeld : Outcome::refused, std::current_exception()};
    }
    return {Outcome::released, nullptr};
}

bool PrivilegeExpert::settles(const Attempt& again) noexcept {
    // "Not held" after a release whose answer was lost means that one was
    // carried out; after a refusal, that the level had ended already.
    return !again.failure || again.outcome == Outcome::notHeld;
}

template <class Due>
PrivilegeExpert::Unsettled PrivilegeExpert::settleLeftOver(Due&& due) {
    // Every one is tried, also after a failure: releasing never waits.
    Unsettled first;
    std::vector<uint32_t> stillHeld;
    stillHeld.reserve(leftOver.size());
    for (const uint32_t id : leftOver) {
        if (!due(id)) {
            stillHeld.push_back(id);
            continue;
        }
        const Attempt result = attempt(id);
        if (settles(result)) continue;
        stillHeld.push_back(id);
        if (!first.failure) first = {id, result.failure};
    }
    leftOver = std::move(stillHeld);
    return first;
}

bool PrivilegeExpert::holdsLevel(uint32_t privilegeId) const {
    return std::find(held.begin(), held.end(), privilegeId) != held.end();
}

}  // namespace tamsa::pxie220t
