/*
 * Wraps a pthread read-write lock behind the standard lock interface: the blocking calls turn the
 * library's error numbers into exceptions, while the try calls report any failure, busy or not, as
 * false.
 */
#include "pxi410/WriterPreferringSharedMutex.h"

#include <system_error>

namespace tamsa::pxi410 {

namespace {

void check(int result, const char* what)
{
    // The pthread calls return their error number and do not report through errno, so the result
    // itself is the code to throw.
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

}  // namespace

WriterPreferringSharedMutex::WriterPreferringSharedMutex()
{
    pthread_rwlockattr_t attributes;
    check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
    // glibc's default prefers readers; a waiting reset would never get in.
    int result = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    if (result == 0) {
        result = pthread_rwlock_init(&rwlock_, &attributes);
    }
    // Runs before the result is checked, so that a throw does not leak the attributes; the lock no
    // longer needs them once initialised.
    pthread_rwlockattr_destroy(&attributes);
    check(result, "pthread_rwlock_init");
}

WriterPreferringSharedMutex::~WriterPreferringSharedMutex() { pthread_rwlock_destroy(&rwlock_); }

void WriterPreferringSharedMutex::lock() { check(pthread_rwlock_wrlock(&rwlock_), "pthread_rwlock_wrlock"); }

bool WriterPreferringSharedMutex::try_lock() noexcept { return pthread_rwlock_trywrlock(&rwlock_) == 0; }

void WriterPreferringSharedMutex::unlock() noexcept { pthread_rwlock_unlock(&rwlock_); }

void WriterPreferringSharedMutex::lock_shared()
{
    check(pthread_rwlock_rdlock(&rwlock_), "pthread_rwlock_rdlock");
}

bool WriterPreferringSharedMutex::try_lock_shared() noexcept { return pthread_rwlock_tryrdlock(&rwlock_) == 0; }

void WriterPreferringSharedMutex::unlock_shared() noexcept { pthread_rwlock_unlock(&rwlock_); }

}  // namespace tamsa::pxi410
