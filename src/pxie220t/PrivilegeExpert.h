#pragma once

// The four device-side privileges (0 to 3) of the 220T's driver. They are
// shared by every session and process that drives the module; the driver
// grants a holder's repeated acquisition at once.
//
// A privilege whose release the driver refused stays held by this session
// until a later release is accepted, or answered that the file holds no
// such privilege (the first release was carried out, its answer lost), or
// until the device file closes. The
// expert keeps those and lets no new acquisition wait behind them: another
// user may be waiting for one of them while holding what it would wait for.
// The session's mutex serialises every guarded operation, so they need no
// lock of their own.

#include <cstdint>
#include <vector>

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

    // Returns when the privilege is held. First releases, last taken first,
    // what earlier releases left held; one the driver answers as not held
    // counts as released. When one of them is still refused, that failure
    // is thrown, naming the privilege, and nothing is acquired.
    void AcquirePrivilege(uint32_t privilegeId) override;
    // A refused release is tried once more at once; when that fails too,
    // the privilege is kept as still held and the failure is thrown.
    // A failed remote call is thrown with its status, or dropped while an
    // exception unwinds the caller.
    void ReleasePrivilege(uint32_t privilegeId) override;

private:
    void releaseLeftOver();
    // One left-over privilege; the driver's "not held" is no failure.
    void releaseOneLeftOver(uint32_t privilegeId);
    void release(uint32_t privilegeId);

    tamsa220::iInterfaceProxy_tamsa* proxy;
    // In the order they were due to be released, which is last taken first:
    // a guard's own releases come after those of the guards inside it.
    std::vector<uint32_t> leftOver;
};

}  // namespace tamsa::pxie220t
