// A fork while the process's first remote open is in the TLS set-up, which
// reads the TLS configuration from the file OPENSSL_CONF names, and that
// file answers late: a FIFO, fed only once the fork has returned, so that a
// fork that waited for the set-up would not return. The fork waits for it
// until its second ends, and its child, which may find the TLS library
// midway, refuses remote opens with tamsaerr_libLoadFailure and opens other
// sessions. The program links no library that sets up TLS when it loads,
// so the remote open is the first to read that configuration; the web
// service runs in a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tamsa.h>

#include "common/ExitingChild.h"
#include "common/ServiceProcess.h"
#include "common/ThreadWait.h"

namespace {

using namespace std::chrono_literals;

constexpr char kRemote[] = "sync://127.0.0.2/system";
// Only a hang outlasts it, however busy the machine.
constexpr auto kAllowed = std::chrono::milliseconds(4min);

// Set in the child: a leak checker at its exit would find what its parent's
// other threads hold, whose stacks it lacks.
bool childOfThreads = false;

// The first remote open, on a thread of its own.
constexpr ViStatus kNotYet = 1;
std::atomic<pid_t> tid{0};
std::atomic<ViStatus> opened{kNotYet};

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

ViStatus openGetTimeAndClose(const char* resource) {
    ViSession vi = 0;
    ViStatus status = tamsa_init(resource, VI_FALSE, VI_FALSE, &vi);
    if (status == VI_SUCCESS) {
        ViUInt32 seconds = 0, nanoseconds = 0;
        ViUInt16 fraction = 0;
        status = tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction);
    }
    tamsa_close(vi);
    return status;
}

// The child's own sessions.
int openSessionsOfItsOwn() {
    childOfThreads = true;
    ViSession printOnly = 0;
    const ViStatus local = tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &printOnly);
    tamsa_close(printOnly);
    ViSession remote = 0;
    const ViStatus status = tamsa_init(kRemote, VI_FALSE, VI_FALSE, &remote);
    tamsa_close(remote);
    std::printf("child: SyncTestInternal___ 0x%08X, %s 0x%08X\n", static_cast<unsigned>(local), kRemote,
                static_cast<unsigned>(status));
    return 0;
}

int forkDuringTheFirstTlsSetUp(const std::string& configuration) {
    // The main thread calls the library first; the remote open is the
    // first to load the HTTP library.
    ViSession printOnly = 0;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &printOnly) != VI_SUCCESS) {
        return 2;
    }
    setenv("OPENSSL_CONF", configuration.c_str(), 1);
    std::thread([] {
        tid = gettid();
        opened = openGetTimeAndClose(kRemote);
    }).detach();
    const auto inTheTlsSetUp = [] { return tid.load() != 0 && threadwait::sleepsIn(tid) == "wait_for_partner"; };
    if (!threadwait::waitUntil(inTheTlsSetUp, kAllowed / 2)) {
        return 3;
    }
    // The child opens its sessions once the first remote open has ended.
    bool stillWaiting = false;
    const exitingchild::Result child = exitingchild::runOnceToldWithin(kAllowed / 2, openSessionsOfItsOwn, [&] {
        stillWaiting = inTheTlsSetUp();
        // An empty configuration, at last.
        const int fd = open(configuration.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "\n", 1) != 1) {
            std::printf("the configuration was not fed\n");
        }
        close(fd);
        threadwait::waitUntil([] { return opened.load() != kNotYet; }, kAllowed / 2);
    });
    std::printf("the fork took %lld ms\n", static_cast<long long>(child.forkTook.count()));
    std::printf("the TLS set-up still waited when the fork returned: %d\n", stillWaiting);
    std::printf("the first remote open and its GetTime 0x%08X\n", static_cast<unsigned>(opened.load()));
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    return 0;
}

TEST(RemoteFork, DuringTheFirstTlsSetUpReturnsWithinItsSecondAndTheChildRefusesOnlyRemoteSessions) {
    serviceprocess::ServiceProcess service({"--address", "127.0.0.2", "--device", "sync_1=system"});
    ASSERT_EQ(service.firstLine(), "tamsawebs listening on 127.0.0.2 port 80\n");
    const std::string configuration = "/tmp/tamsa-tls-configuration-" + std::to_string(getpid()) + ".cnf";
    unlink(configuration.c_str());
    ASSERT_EQ(mkfifo(configuration.c_str(), 0600), 0);
    const exitingchild::Result result =
        exitingchild::runAndExitWithin(kAllowed, [&] { return forkDuringTheFirstTlsSetUp(configuration); });
    unlink(configuration.c_str());
    EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
    EXPECT_NE(result.output.find("the TLS set-up still waited when the fork returned: 1\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("the first remote open and its GetTime 0x00000000\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("the child ended with 0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("child: SyncTestInternal___ 0x00000000, sync://127.0.0.2/system 0xBFFA4069\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(" ms passed with steps into platform libraries still under way (1); "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("fork: the child refuses every step into the TLS set-up library"), std::string::npos)
        << result.output;
}

}  // namespace
