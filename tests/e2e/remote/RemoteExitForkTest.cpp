// A remote session's transfer under way, whose answer the web service holds
// back for longer than the exit's second, while the process forks or its
// main thread exits. A fork does not wait for the transfer (one that did
// would wait its whole second, the transfer lasting longer), and the child
// opens a remote session of its own. An exit gives the call one second in
// all (one that waited twice would take two), and the call, which goes on
// once the answer comes, fails with tamsaerr_deviceRemoved at its next step
// into the HTTP library. Each case has a process of its own, in which the
// HTTP library is first loaded where the case needs it; the exiting child,
// which starts a thread of its own, is forked from a process without
// further threads, the service running in a process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <tamsa.h>

#include "common/ExitOutcome.h"
#include "common/ExitingChild.h"
#include "common/ServiceProcess.h"
#include "common/ThreadWait.h"
#include "e2e/remote/RemoteSupport.h"

namespace {

using namespace std::chrono_literals;
using remotetest::getTime;
using remotetest::startService;

constexpr char kRemote[] = "sync://127.0.0.2/system";
constexpr char kTimeRequest[] = "sync_1?attribute=epochOffsetInNsec";
// Longer than the exit's second, and than the two seconds of an exit that
// waited twice; shorter than the session's time limit.
constexpr auto kHeldBack = 3000ms;
// What the library gives the calls in flight at an exit, and the steps
// under way at a fork.
constexpr auto kPatience = 1000ms;
// Only a hang outlasts it, however busy the machine.
constexpr auto kAllowed = std::chrono::milliseconds(2min);

// Set in a child of a parent with threads, the web service's among them: a
// leak checker at its exit would find what those threads hold, whose stacks
// the child lacks.
bool childOfThreads = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

void holdTheNextTimeAnswerBack(tamsawebs::WebService& service) {
    tamsawebs::Fault fault;
    fault.delay = kHeldBack;
    fault.times = 1;
    service.addFault(kTimeRequest, fault);
}

TEST(RemoteFork, AForkDoesNotWaitForATransferAndTheChildOpensASessionOfItsOwn) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init(kRemote, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_EQ(getTime(vi).status, VI_SUCCESS);
    const exitingchild::Result quiet = exitingchild::runAndExitWithin(kAllowed, [] { return 0; });

    holdTheNextTimeAnswerBack(*service);
    const std::size_t before = service->requestCount();
    remotetest::Time held;
    std::thread reader([&] { held = getTime(vi); });
    const auto until = std::chrono::steady_clock::now() + kAllowed;
    while (service->requestCount() == before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed, [] {
        childOfThreads = true;
        ViSession own = 0;
        const ViStatus opened = tamsa_init(kRemote, VI_FALSE, VI_FALSE, &own);
        const remotetest::Time time = opened == VI_SUCCESS ? getTime(own) : remotetest::Time{opened};
        std::printf("child: init 0x%08X, GetTime 0x%08X %u s\n", static_cast<unsigned>(opened),
                    static_cast<unsigned>(time.status), time.seconds);
        return 0;
    });
    reader.join();

    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("child: init 0x00000000, GetTime 0x00000000 1700000000 s\n"), std::string::npos)
        << child.output;
    // What a busy machine kept the forking thread from running is left out.
    EXPECT_LT(child.forkOwnTime, kPatience) << "the fork took " << child.forkTook.count()
                                            << " ms; one with no call under way took " << quiet.forkTook.count()
                                            << " ms";
    EXPECT_EQ(held.status, VI_SUCCESS);
    EXPECT_EQ(held.seconds, 1700000000u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// Set in the child; the report below runs after the library's teardown.
std::chrono::steady_clock::time_point exitCalledAt;
std::atomic<pid_t> readingThread{0};
std::atomic<bool> readEnded{false};
std::atomic<ViStatus> readStatus{0};
std::thread readThread;

// An exit handler that waits for the call under way to end, so that its
// status can be seen.
void reportAfterTheTeardown() {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             exitCalledAt);
    const auto until = std::chrono::steady_clock::now() + kAllowed / 2;
    while (!readEnded.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    std::printf("teardown over after %lld ms; the read under way %s with 0x%08X\n", static_cast<long long>(took.count()),
                readEnded.load() ? "ended" : "had not ended", static_cast<unsigned>(readStatus.load()));
    std::fflush(stdout);
    // Its thread has let go of what it keeps of its own before the leak
    // checker looks at the exit, however late a busy machine ends it.
    if (readThread.joinable() && readEnded.load()) {
        readThread.join();
    } else if (readThread.joinable()) {
        readThread.detach();
    }
}

int exitDuringATransfer() {
    // Before the first load of the HTTP library, which moves the teardown
    // behind it.
    std::atexit(reportAfterTheTeardown);
    ViSession vi = 0;
    if (tamsa_init(kRemote, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
        return 1;
    }
    readThread = std::thread([vi] {
        readingThread = gettid();
        readStatus = getTime(vi).status;
        readEnded = true;
    });
    // Until the read waits for the held answer, however long a busy
    // machine keeps it from getting there.
    const auto waitsForTheAnswer = [&] {
        const long call = readingThread.load() != 0 ? threadwait::blockedInSyscall(readingThread) : -1;
#ifdef SYS_poll
        return call == SYS_poll || call == SYS_ppoll;
#else
        return call == SYS_ppoll;
#endif
    };
    if (!threadwait::waitUntil(waitsForTheAnswer, threadwait::kHang)) {
        return 2;
    }
    exitCalledAt = std::chrono::steady_clock::now();
    return 0;
}

TEST(RemoteExit, ACallUnderWayGetsOneSecondInAllThenFailsWithDeviceRemoved) {
    serviceprocess::ServiceProcess service(
        {"--address", "127.0.0.2", "--device", "sync_1=system", "--hold-back",
         std::string(kTimeRequest) + "=" + std::to_string(kHeldBack.count())});
    ASSERT_EQ(service.firstLine(), "tamsawebs listening on 127.0.0.2 port 80\n");
    const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed, exitDuringATransfer);
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    const std::size_t report = child.output.find("teardown over after ");
    ASSERT_NE(report, std::string::npos) << child.output;
    const long long took = std::atoll(child.output.c_str() + report + std::strlen("teardown over after "));
    EXPECT_GE(took, kPatience.count()) << child.output;
    EXPECT_NE(child.output.find("; the read under way ended with 0xBFFA404C\n"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(std::string(exitoutcome::kCallsOutstayed) + "1); "), std::string::npos)
        << child.output;
    // The exit's waits in all, as the library counts them from the exit's
    // start: the teardown's own steps, which a busy machine stretches, are
    // not among them.
    const std::size_t outstayed = child.output.find(exitoutcome::kCallsOutstayed);
    ASSERT_NE(outstayed, std::string::npos) << child.output;
    const std::size_t figure = child.output.rfind("exit: ", outstayed);
    ASSERT_NE(figure, std::string::npos) << child.output;
    EXPECT_LT(std::atoll(child.output.c_str() + figure + std::strlen("exit: ")), 2 * kPatience.count())
        << child.output;
    EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
}

}  // namespace
