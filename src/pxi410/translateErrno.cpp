#include "pxi410/translateErrno.h"

#include "tamsa.h"

namespace tamsa::pxi410 {

namespace {

// Codes of the driver's table that the public header does not name.
constexpr int32_t kDeviceRemoved = static_cast<int32_t>(0xBFFA404Cu);
constexpr int32_t kInternalHardware = static_cast<int32_t>(0xBFFA4018u);
constexpr int32_t kFteTimeTooSoon = static_cast<int32_t>(0xBFFA4057u);
constexpr int32_t kFteRearmViolation = static_cast<int32_t>(0xBFFA4063u);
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
    switch (errno) {
    case EBADF: return kDeviceRemoved;
    case EFAULT: return tamsaerr_internalSoftware;
    case EINVAL: return tamsaerr_invParameter;
    case ENOTTY: return tamsaerr_internalSoftware;
    case ETIMEDOUT: return tamsaerr_driverTimeout;
    case ENOMEM: return kMemoryFull;
    case EIO: return kInternalHardware;
    case ENOSYS: return tamsaerr_featureNotSupported;
    case EBUSY: return kResourceBusy;
    case EACCES: return kResourceBusy;
    case EOVERFLOW: return tamsaerr_overflow;
    case EPERM: return kNoPermission;
    case EAGAIN: return tamsaerr_rsrcUnavailable;
    case ERESTART: return kInterrupted;
    case ETIME: return kFteTimeTooSoon;
    case kRearmViolationErrno: return kFteRearmViolation;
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
