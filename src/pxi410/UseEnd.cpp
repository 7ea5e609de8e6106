/*
 * Pairs a flag guarded by a mutex with an eventfd: the flag, tested under the mutex, decides
 * whether records may be taken, while the descriptor wakes reads that are polling.
 */
#include "pxi410/UseEnd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "pxi410/translateErrno.h"

namespace tamsa::pxi410 {

UseEnd::UseEnd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd < 0) {
        TAMSA_PXI410_RAISE_ERRNO("UseEnd");
    }
}

UseEnd::~UseEnd() { ::close(fd); }

void UseEnd::end() noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) {
            return;
        }
        // Set before the write below, so a read woken by the descriptor already finds the use
        // ended.
        ended = true;
    }
    // Adding 1 to a fresh counter cannot fail; it stays readable.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

bool UseEnd::hasEnded()
{
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

std::unique_lock<std::mutex> UseEnd::keepOpen()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (ended) {
        lock.unlock();
    }
    return lock;
}

}  // namespace tamsa::pxi410
