// Mutex set-up against a system that refuses some mutex attributes: this
// program puts its own pthread_mutex_init in front of the C library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "support/oskit/Mutex.h"


namespace {

// The attributes one recorded pthread_mutex_init call arrived with.
struct InitCall {
    int type;
    int protocol;
};

// Gates both the log and the refusals. While it is false, calls go straight to the system, so
// mutexes made by the test framework or the standard library are not disturbed.
std::atomic<bool> recording{false};
std::atomic<bool> refusePriorityInheritance{false};
std::atomic<bool> refuseAll{false};
// Calls past the sixteenth are still counted but not stored. Entries are not cleared between
// tests, so check callCount before reading one.
InitCall calls[16];
std::atomic<int> callCount{0};

}  // namespace

// Defined in the program itself under the C library's name, so the dynamic linker binds callers to
// this one first.
extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    // These values stand for a call without attributes.
    int type = PTHREAD_MUTEX_DEFAULT;
    int protocol = PTHREAD_PRIO_NONE;
    if (attributes != nullptr) {
        pthread_mutexattr_gettype(attributes, &type);
        pthread_mutexattr_getprotocol(attributes, &protocol);
    }
    if (recording) {
        // The atomic increment gives each concurrent caller an index of its own.
        const int index = callCount++;
        if (index < 16) {
            calls[index] = {type, protocol};
        }
        if (refuseAll) {
            return EAGAIN;
        }
        // Refuses only the inheriting request, so a second attempt with PTHREAD_PRIO_NONE gets
        // through to the system.
        if (refusePriorityInheritance && protocol == PTHREAD_PRIO_INHERIT) {
            return ENOTSUP;
        }
    }
    using Init = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
    // RTLD_NEXT finds the definition after this one; calling by name would recurse forever. The
    // static keeps the result after the first lookup.
    static const Init systemInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    return systemInit(mutex, attributes);
}

namespace {

using qx::oskit::Mutex;

class MutexInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        callCount = 0;
        recording = true;
    }
    void TearDown() override {
        recording = false;
        refusePriorityInheritance = false;
        refuseAll = false;
    }
};

bool worksRecursivelyAcrossThreads(const Mutex& mutex) {
    if (!mutex.lock() || !mutex.lock()) {
        return false;
    }
    mutex.unlock();
    mutex.unlock();
    // launch::async forces a second thread. On the calling thread a recursive mutex could be taken
    // again even if a lock were left over.
    auto result = std::async(std::launch::async, [mutex] {
        const bool locked = mutex.lock();
        mutex.unlock();
        return locked;
    });
    return result.wait_for(std::chrono::seconds(20)) == std::future_status::ready && result.get();
}

TEST_F(MutexInitTest, TheKernelDecidesPriorityInheritance) {
    // Asks the kernel independently of the library, so the expected protocol fits whichever
    // machine runs the test.
    std::ifstream file("/sys/kernel/realtime");
    const bool realtime = file.good() && file.peek() == '1';
    Mutex mutex = Mutex::create();
    // Stop recording first: the checks below start a thread, and any mutex made on the way would
    // change the log.
    recording = false;
    ASSERT_EQ(callCount, 1);
    EXPECT_EQ(calls[0].type, PTHREAD_MUTEX_RECURSIVE);
    EXPECT_EQ(calls[0].protocol, realtime ? PTHREAD_PRIO_INHERIT : PTHREAD_PRIO_NONE);
    EXPECT_TRUE(worksRecursivelyAcrossThreads(mutex));
    mutex.destroy();
}

TEST_F(MutexInitTest, ARefusedPriorityInheritanceFallsBackToAPlainRecursiveMutex) {
    // The first attempt asks for inheritance and gets ENOTSUP; the second must drop only the
    // protocol and stay recursive, which makes two recorded calls.
    refusePriorityInheritance = true;
    Mutex mutex = Mutex::createWithPriorityInheritance(true);
    recording = false;
    ASSERT_TRUE(mutex.isValid());
    ASSERT_EQ(callCount, 2);
    EXPECT_EQ(calls[0].protocol, PTHREAD_PRIO_INHERIT);
    EXPECT_EQ(calls[1].type, PTHREAD_MUTEX_RECURSIVE);
    EXPECT_EQ(calls[1].protocol, PTHREAD_PRIO_NONE);
    EXPECT_TRUE(worksRecursivelyAcrossThreads(mutex));
    mutex.destroy();
}

TEST_F(MutexInitTest, NoMutexAtAllGivesAnInvalidHandle) {
    refuseAll = true;
    Mutex mutex = Mutex::createWithPriorityInheritance(true);
    recording = false;
    // With every attempt refused, creation reports failure through the handle. Locking it returns
    // false, and unlock and destroy must simply return.
    EXPECT_FALSE(mutex.isValid());
    EXPECT_FALSE(mutex.lock());
    mutex.unlock();
    mutex.destroy();
}

}  // namespace
