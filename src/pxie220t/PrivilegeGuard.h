#pragma once

// Holds a set of 220T privileges for the length of one operation: acquired
// in ascending order by acquireAll, released in descending order when the
// guard goes, the same order for every user of the module.

#include <cstdint>
#include <vector>

namespace tamsa::pxie220t {

class iPrivilegeExpert;

class PrivilegeGuard {
public:
    PrivilegeGuard(iPrivilegeExpert* expert, uint32_t privilegeId);
    // A copy of the list, sorted ascending; duplicates stay.
    PrivilegeGuard(iPrivilegeExpert* expert, std::vector<uint32_t> privilegeIds);
    PrivilegeGuard(const PrivilegeGuard&) = delete;
    PrivilegeGuard& operator=(const PrivilegeGuard&) = delete;
    // Releases what acquireAll acquired, last first. A release that fails
    // is dropped with a debug line and the others are still released: a
    // guard's end never throws.
    ~PrivilegeGuard() noexcept;

    // Acquires the privileges not yet held, ascending. The first failure
    // propagates; the ones acquired before it stay held until the guard's
    // end releases them.
    void acquireAll();

private:
    iPrivilegeExpert* expert;
    std::vector<uint32_t> ids;
    uint32_t acquired = 0;
};

}  // namespace tamsa::pxie220t
