/*
 * Maps errno to the statuses of this library, and throws such a status with the raw errno
 * attached, because several errnos share one status and could not be told apart by it alone.
 */
#include "pxi410/translateErrno.h"

#include "tamsa.h"

namespace tamsa::pxi410 {

namespace {

// The device-access layer's codes, which the C API translates.
constexpr int32_t kMemoryFull = -52000;
constexpr int32_t kResourceBusy = -52031;
constexpr int32_t kNoPermission = -52017;
constexpr int32_t kInterrupted = -52025;
// The driver's own errno for a future time event inside the rearm time.
constexpr int kRearmViolationErrno = 200;

}  // namespace

int32_t translateErrno() noexcept
{
    // errno must still be that of the failed request: a library call in between may overwrite it
    // and select another status.
    switch (errno) {
    case EBADF: return tamsaerr_deviceRemoved;
    case EFAULT: return tamsaerr_internalSoftware;
    case EINVAL: return tamsaerr_invParameter;
    case ENOTTY: return tamsaerr_internalSoftware;
    case ETIMEDOUT: return tamsaerr_driverTimeout;
    case ENOMEM: return kMemoryFull;
    case EIO: return tamsaerr_internalHardware;
    case ENOSYS: return tamsaerr_featureNotSupported;
    case EBUSY: return kResourceBusy;
    // Reported as busy, like EBUSY, and not as a lack of permission, which is left to EPERM.
    case EACCES: return kResourceBusy;
    case EOVERFLOW: return tamsaerr_overflow;
    case EPERM: return kNoPermission;
    case EAGAIN: return tamsaerr_rsrcUnavailable;
    case ERESTART: return kInterrupted;
    case ETIME: return tamsaerr_fteTimeTooSoon;
    case kRearmViolationErrno: return tamsaerr_fteRearmViolation;
    case EINTR: return kInterrupted;
    case ENOBUFS: return tamsaerr_swBufferFull;
    default: return tamsaerr_internalSoftware;
    }
}

void raiseErrnoStatus(qxerr::Raiser& raiser, int err, const char* func)
{
    raiser.errnoError(err).beginObject("tamsa_debug").add("func", func).endObject().raise();
}

}  // namespace tamsa::pxi410
