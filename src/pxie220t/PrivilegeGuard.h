#pragma once

// Holds a set of 220T privileges for the length of one operation: acquired
// in ascending order by acquireAll, released in descending order when the
// guard goes, the same order for every user of the module.
//
// Operations hold their privileges through withPrivileges, so that a
// release the driver still refuses after the operation itself succeeded
// becomes the operation's failure: the module then stays locked for every
// other user until the session's next privileged operation releases it or
// the session closes, and the caller has to know.

#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/Exception.h"

namespace tamsa::pxie220t {

class iPrivilegeExpert;

// Adds to a failed release's detail which privilege the session still holds.
void nameHeldPrivilege(qxerr::Exception& failure, uint32_t id) noexcept;

// Runs one release of privilege id; its failure comes back instead of
// being thrown, naming the privilege the session still holds.
template <class Release>
std::exception_ptr releaseNamingHeld(uint32_t id, Release&& release) noexcept {
    try {
        release();
        return nullptr;
    } catch (qxerr::Exception& failure) {
        nameHeldPrivilege(failure, id);
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
}

class PrivilegeGuard {
public:
    PrivilegeGuard(iPrivilegeExpert* expert, uint32_t privilegeId);
    // A copy of the list, sorted ascending; duplicates stay.
    PrivilegeGuard(iPrivilegeExpert* expert, std::vector<uint32_t> privilegeIds);
    PrivilegeGuard(const PrivilegeGuard&) = delete;
    PrivilegeGuard& operator=(const PrivilegeGuard&) = delete;
    // Releases what is still held, last first. A release that fails is
    // dropped with a debug line and the others are still released: a
    // guard's end never throws.
    ~PrivilegeGuard() noexcept;

    // Acquires the privileges not yet held, ascending. The first failure
    // propagates; the ones acquired before it stay held until the guard's
    // end releases them.
    void acquireAll();

    // Releases what is held, last first, every one also after a failure;
    // then throws the first failure, its detail naming the privilege that
    // is still held. Later failures are dropped with a debug line.
    void releaseAll();

private:
    // Releases everything held; the first failure is handed back when
    // keepFirst is set, every other one is dropped with a debug line.
    std::exception_ptr releaseHeld(bool keepFirst) noexcept;

    iPrivilegeExpert* expert;
    std::vector<uint32_t> ids;
    uint32_t acquired = 0;
};

// Runs `operation` while holding the privileges. When it returns, they are
// released and a failed release is thrown in place of its result; when it
// throws, its failure goes on and failed releases are dropped.
template <class Operation>
auto withPrivileges(iPrivilegeExpert* expert, std::vector<uint32_t> privilegeIds, Operation&& operation) {
    PrivilegeGuard guard(expert, std::move(privilegeIds));
    guard.acquireAll();
    if constexpr (std::is_void_v<std::invoke_result_t<Operation&>>) {
        operation();
        guard.releaseAll();
    } else {
        auto result = operation();
        guard.releaseAll();
        return result;
    }
}

}  // namespace tamsa::pxie220t
