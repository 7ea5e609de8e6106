#pragma once

// The four device-side privileges (0 to 3) of the 220T's driver. They are
// shared by every session and process that drives the module; the driver
// grants a holder's repeated acquisition at once, and each release ends
// one level of it.
//
// A release is refused when the driver answers it with an error, and its
// outcome is unknown when no answer comes (the ioctl failed, whatever its
// errno): the driver may have carried it out. Either way the privilege is
// left over, counted as still held by this session, until a later release
// is accepted, or answered by the driver itself that the file holds no
// such privilege, or until the device file closes. The expert lets no new
// acquisition wait behind a left-over privilege: another user may be
// waiting for it while holding what this one would wait for.
//
// A release of unknown outcome is never made again while the session
// holds the privilege at an outer level: if the driver did carry it out,
// the repeat would end the outer hold. Such a left-over is settled once
// the outer level is released. The session's mutex serialises every
// guarded operation, so the expert needs no lock of its own.

#include <cstdint>
#include <exception>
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
    // what earlier releases left over, but for privileges the session still
    // holds at a level. When one of them is still not released, that
    // failure is thrown, naming the privilege, and nothing is acquired.
    void AcquirePrivilege(uint32_t privilegeId) override;
    // Ends one level. A failed release is tried once more at once, unless
    // its outcome is unknown and an outer level is still held; when it
    // stays unreleased, it is left over and the failure is thrown. The
    // driver's "not held" is thrown as it comes when it answers the first
    // try, and settles the release when it answers one made again. The
    // release of the last level also settles the left-overs of that
    // privilege, and throws the first that is still not released.
    void ReleasePrivilege(uint32_t privilegeId) override;

private:
    enum class Outcome { released, notHeld, refused, unknown };
    struct Attempt {
        Outcome outcome;
        std::exception_ptr failure;  // null when released
    };

    struct Unsettled {
        uint32_t id = 0;
        std::exception_ptr failure;  // null when every one due was released
    };

    // One release call.
    Attempt attempt(uint32_t privilegeId) noexcept;
    // Whether a release made again, after one that failed, leaves nothing
    // of it held: the one judgement of the retry and of the left-overs.
    static bool settles(const Attempt& again) noexcept;
    // Releases the left-overs that `due` selects, every one also after a
    // failure, each judged by `settles`. The first that is not released
    // comes back.
    template <class Due>
    Unsettled settleLeftOver(Due&& due);
    bool holdsLevel(uint32_t privilegeId) const;

    tamsa220::iInterfaceProxy_tamsa* proxy;
    // The levels the session holds, in the order they were acquired.
    std::vector<uint32_t> held;
    // In the order they were due to be released, which is last taken first:
    // a guard's own releases come after those of the guards inside it.
    std::vector<uint32_t> leftOver;
};

}  // namespace tamsa::pxie220t
