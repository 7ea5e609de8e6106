// Sessions used from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "HostRuntime.h"
#include "tamsa.h"

namespace {

// A call holds the session while the environment resizes the caller's
// handle; the session closed meanwhile lives until that call returns.
TEST(Threads, SessionClosedDuringACallLivesUntilTheCallReturns) {
    hostruntime::reset();
    ViSession vi = openPrintOnly();
    std::mutex m;
    std::condition_variable cv;
    bool inCall = false, closed = false;
    // Runs on the caller's thread in mid-call: it reports that the call is inside, then blocks
    // until the session is closed. Waiting releases the mutex, which the main thread needs to see
    // inCall and to set closed.
    hostruntime::state().duringResize = [&] {
        std::unique_lock<std::mutex> lock(m);
        inCall = true;
        cv.notify_all();
        cv.wait(lock, [&] { return closed; });
    };
    GwTextHandle handle = hostruntime::makeHandle("", 0);
    StderrCapture capture;
    ViStatus callStatus = -1;
    std::thread caller([&] { callStatus = tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1, &handle); });
    {
        std::unique_lock<std::mutex> lock(m);
        // Closing before the call has reached the resize would test a call on a closed session
        // instead.
        cv.wait(lock, [&] { return inCall; });
    }
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    // Gone for new calls at once.
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_invalidObject);
    std::fflush(stderr);
    {
        // Setting the flag under the mutex keeps the change from falling between the hook's check
        // and its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lock(m);
        closed = true;
    }
    cv.notify_all();
    // callStatus and the captured messages are complete only once the thread has ended.
    caller.join();
    EXPECT_EQ(callStatus, VI_SUCCESS);
    const std::string messages = messagesOf(capture.take());
    // The destructor ran after the operation, on the caller's thread.
    const auto operationEnd = messages.find("} getAttributeViString\n");
    const auto destroyed = messages.find("{ ~SessionDebugPrintOnly\n");
    // npos is the largest value, so without this check a missing destructor message would pass the
    // comparison below.
    ASSERT_NE(operationEnd, std::string::npos) << messages;
    ASSERT_NE(destroyed, std::string::npos) << messages;
    EXPECT_LT(operationEnd, destroyed);
    hostruntime::freeHandle(handle);
}

// Eight threads of 40 rounds make 320 sessions, whose handles must run without gap or reuse from
// 2147483647 to 2147483966. An earlier open in the same process would shift that range.
TEST(Threads, ConcurrentOpensGetDistinctHandles) {
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::vector<ViSession>> handles(kThreads);
    std::atomic<int> failures{0};
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop changes it; each thread then appends only to its
        // own list, which needs no lock.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                ViSession vi = 0;
                if (tamsa_init("SyncTestInternal___", 0, 0, &vi) != VI_SUCCESS) ++failures;
                ViInt16 result = -1;
                ViChar message[256];
                if (tamsa_self_test(vi, &result, message) != VI_SUCCESS || result != 0) ++failures;
                if (tamsa_SetAttributeViInt32(vi, "", 1, r) != VI_SUCCESS) ++failures;
                // Recorded before the close, so a closed session's handle given out again would
                // leave fewer than 320 in the set.
                handles[t].push_back(vi);
                if (r % 2 == 0 && tamsa_close(vi) != VI_SUCCESS) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<ViSession> all;
    for (const auto& list : handles) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(*all.begin(), 2147483647U);
    EXPECT_EQ(*all.rbegin(), 2147483647U + kThreads * kRounds - 1);
    // The sessions still open (odd rounds) are destroyed at exit.
}

}  // namespace
