#include "support/FileLockImpl.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/qxkore/tStatus.h"

namespace qxfsw {

namespace {

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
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
        const int error = errno;
        char buffer[256] = "";
        const char* text = strerror_r(error, buffer, sizeof buffer);
        // This site's detail is the system's failure alone: its one object
        // is "internal_error", at the top level.
        auto detail = TAMSA_STATUS_AS(status, "internal_error", qxkoreerr_osFault);
        detail.add("api", "errno").add("code", error);
        if (text != nullptr && *text != '\0') {
            detail.add("string", text);
        }
    }
}

void FileLockImpl::lockOrThrow() {
    qxerr::ThrowingStatus status;
    lock(&status);
}

int FileLockImpl::unlock() { return flockRetrying(fd_, LOCK_UN); }

}  // namespace qxfsw
