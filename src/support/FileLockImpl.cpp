#include "support/FileLockImpl.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/oskit/Sleep.h"
#include "support/qxkore/tStatus.h"

namespace qxfsw {

namespace {

// Between tries: short at first, so that a lock let go soon is had soon,
// and longer while it stays held.
constexpr uint32_t kFirstPauseMs = 1;
constexpr uint32_t kLongestPauseMs = 16;

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

void lockFailed(qxerr_Status* status, int error) {
    char buffer[256] = "";
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // This site's detail is the system's failure alone: its one object is
    // "internal_error", at the top level.
    auto detail = TAMSA_STATUS_AS(status, "internal_error", qxkoreerr_osFault);
    detail.add("api", "errno").add("code", error);
    if (text != nullptr && *text != '\0') {
        detail.add("string", text);
    }
}

}  // namespace

// A missing stream gets no descriptor, so locking it fails with EBADF
// instead of crashing in fileno.
FileLockImpl::FileLockImpl(FILE* stream) noexcept : fd_(stream != nullptr ? fileno(stream) : -1) {}

void FileLockImpl::lock(qxerr_Status* status) {
    if (status->code < 0) {
        return;
    }
    if (flockRetrying(fd_, LOCK_EX) != 0) {
        lockFailed(status, errno);
    }
}

bool FileLockImpl::lockUntil(std::chrono::steady_clock::time_point until, qxerr_Status* status) {
    if (status->code < 0) {
        return true;
    }
    for (uint32_t pause = kFirstPauseMs;; pause = std::min(2 * pause, kLongestPauseMs)) {
        if (flockRetrying(fd_, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            lockFailed(status, errno);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        qx::oskit::sleepMilliseconds(pause);
    }
}

void FileLockImpl::lockOrThrow() {
    qxerr::ThrowingStatus status;
    lock(&status);
}

int FileLockImpl::unlock() { return flockRetrying(fd_, LOCK_UN); }

}  // namespace qxfsw
