// A program that does not link libtamsa.so.1 but loads it on a thread other
// than main, as a host loads a driver from a worker. Its main thread's exit
// is seen at its start once the main thread has called the library: a
// thread's first open that is inside the chassis-query stand-in's first
// call, whose clean-up that call has just registered, ends that call before
// the first exit handler runs. The stand-in holds the call there until the
// exit refuses new calls, so the window is open whatever the machine's
// load. A library loaded on a worker, called there or not, then unloaded,
// leaves no fork handler behind. And a fork while the worker is inside the
// library's load, held in the relocation stand-in's call that the load
// makes until the fork has returned: the child, which loads the library
// itself and finds it loaded with the initialisers left never to run,
// fails every call with tamsaerr_internalSoftware and ends; the parent,
// once its load has ended, opens the 410.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/ExitOutcome.h"
#include "common/ExitingChild.h"
#include "tamsa.h"

namespace {

// Only a hang outlasts it, however busy the machine.
constexpr auto kAllowed = std::chrono::minutes(4);

// Set where a leak checker at the child's exit has nothing to tell: once
// the library is unloaded, what it keeps for the whole process, never
// freed by design, is out of its reach; and with threads still calling a
// library loaded at run time, its scan of their thread-local storage,
// dynamic in such a library, crashes in its tracer.
bool noLeakCheck = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return noLeakCheck ? 1 : 0; }

namespace {

struct Library {
    void* handle = nullptr;
    decltype(&tamsa_init) init = nullptr;
    decltype(&tamsa_close) close = nullptr;
    decltype(&tamsa_GetTime) getTime = nullptr;
    decltype(&tamsa_ConnectTrigTerminals) connect = nullptr;

    bool resolved() const { return init != nullptr && close != nullptr && getTime != nullptr && connect != nullptr; }
};

template <class Function>
void resolveIn(void* library, Function& function, const char* name) {
    function = library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

Library load() {
    Library library;
    library.handle = dlopen(TAMSA_LIBRARY, RTLD_NOW);
    resolveIn(library.handle, library.init, "tamsa_init");
    resolveIn(library.handle, library.close, "tamsa_close");
    resolveIn(library.handle, library.getTime, "tamsa_GetTime");
    resolveIn(library.handle, library.connect, "tamsa_ConnectTrigTerminals");
    return library;
}

bool openPrintOnly(const Library& library) {
    ViSession vi = 0;
    return library.init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) == VI_SUCCESS &&
           library.close(vi) == VI_SUCCESS;
}

// A stand-in's hold of its calls.
struct HeldCalls {
    void (*hold)() = nullptr;
    int (*held)() = nullptr;
    void (*release)() = nullptr;
};

HeldCalls heldCallsOf(const char* library, const char* hold, const char* held, const char* release) {
    // Loaded before libtamsa looks for it, which then finds this copy.
    void* const standIn = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    HeldCalls calls;
    resolveIn(standIn, calls.hold, hold);
    resolveIn(standIn, calls.held, held);
    resolveIn(standIn, calls.release, release);
    return calls;
}

// The first opens of the process, each on a thread of its own, and calls on
// what they opened, for ever.
void openFirstAndCall(const Library& library, const char* resource) {
    ViSession vi = 0;
    library.init(resource, VI_FALSE, VI_FALSE, &vi);
    for (;;) {
        ViUInt32 seconds = 0, nanoseconds = 0;
        ViUInt16 fraction = 0;
        library.getTime(vi, &seconds, &nanoseconds, &fraction);
        library.connect(vi, "PFI0", "PXI_Trig0", "", 0, 0);
    }
}

int exitDuringAFirstCall() {
    noLeakCheck = true;
    Library library;
    std::thread([&] { library = load(); }).join();
    if (!library.resolved()) {
        std::printf("libtamsa not loaded: %s\n", dlerror());
        return 2;
    }
    // The main thread's one call.
    if (!openPrintOnly(library)) {
        return 3;
    }
    const HeldCalls first =
        heldCallsOf("libqxvpxi.so.1", "sim_vpxiHoldFirstCall", "sim_vpxiFirstCallHeld", "sim_vpxiReleaseFirstCall");
    if (first.hold == nullptr || first.held == nullptr || first.release == nullptr) {
        return 4;
    }
    first.hold();
    std::thread(openFirstAndCall, library, "Router").detach();
    std::thread(openFirstAndCall, library, "Dev1").detach();
    const auto until = std::chrono::steady_clock::now() + kAllowed / 2;
    while (first.held() == 0) {
        if (std::chrono::steady_clock::now() > until) {
            return 5;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the first call go on once the exit refuses the calls that other
    // threads start: from its start where it is seen there, otherwise from
    // the library's teardown.
    std::thread([library, first] {
        while (library.close(0) != tamsaerr_deviceRemoved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        first.release();
    }).detach();
    std::printf("exit while a first call is held\n");
    std::fflush(stdout);
    return 0;
}

TEST(LoadedByAWorker, TheMainThreadsExitWaitsForAFirstCallThatRegisteredItsCleanUp) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed, exitDuringAFirstCall);
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("exit while a first call is held\n"), std::string::npos) << child.output;
    EXPECT_EQ(exitoutcome::faultIn(child.output), "") << child.output;
}


// Loaded on a worker, called there or not at all, and unloaded again; the
// main thread never calls it, so it goes. A fork afterwards runs no handler
// of its code: neither those registered at its load nor those of its first
// call.
int unloadThenFork(bool called) {
    Library library;
    std::thread([&] {
        library = load();
        if (library.resolved() && (!called || openPrintOnly(library))) {
            dlclose(library.handle);
        }
    }).join();
    if (!library.resolved()) {
        return 2;
    }
    const bool unloaded = dlopen(TAMSA_LIBRARY, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    noLeakCheck = unloaded;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    std::printf("unloaded %d, forked child exited %d\n", unloaded, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

TEST(LoadedByAWorker, AForkAfterTheLibraryWasUnloadedRunsNoneOfItsHandlers) {
    for (const bool called : {true, false}) {
        SCOPED_TRACE(called ? "called before the unload" : "never called");
        const exitingchild::Result child =
            exitingchild::runAndExitWithin(kAllowed, [called] { return unloadThenFork(called); });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find("unloaded 1, forked child exited 0\n"), std::string::npos) << child.output;
    }
}

// What the child calls, each reaching something the load builds: opens of
// the 410 and of the print-only session, a close, a call on a handle.
int callsInTheChild() {
    const Library library = load();
    if (!library.resolved()) {
        std::printf("child: libtamsa not loaded: %s\n", dlerror());
        return 2;
    }
    ViSession vi = 0;
    std::printf("child: open of Dev1 %d\n", library.init("Dev1", VI_FALSE, VI_FALSE, &vi));
    std::printf("child: open of the print-only session %d\n",
                library.init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi));
    std::printf("child: close %d\n", library.close(vi));
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    std::printf("child: time %d\n", library.getTime(vi, &seconds, &nanoseconds, &fraction));
    return 0;
}

int forkDuringTheLoad() {
    noLeakCheck = true;
    const HeldCalls calls = heldCallsOf("libqxrelocations.so.0", "sim_relocationsHoldCalls",
                                        "sim_relocationsCallsHeld", "sim_relocationsReleaseCalls");
    if (calls.hold == nullptr || calls.held == nullptr || calls.release == nullptr) {
        return 3;
    }
    calls.hold();
    Library library;
    std::thread loading([&] { library = load(); });
    const auto until = std::chrono::steady_clock::now() + kAllowed / 2;
    while (calls.held() == 0) {
        if (std::chrono::steady_clock::now() > until) {
            return 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Let go as soon as the fork has returned: until the load ends, the
    // parent's look-ups of symbols (simdrv's of the C library's) wait.
    const exitingchild::Result child =
        exitingchild::runAndExitWithin(kAllowed / 2, callsInTheChild, fork, [&] { calls.release(); });
    loading.join();
    if (!library.resolved()) {
        std::printf("libtamsa not loaded: %s\n", dlerror());
        return 5;
    }
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    ViSession vi = 0;
    std::printf("parent: open of Dev1 %d\n", library.init("Dev1", VI_FALSE, VI_FALSE, &vi));
    library.close(vi);
    std::fflush(stdout);
    return 0;
}

TEST(LoadedByAWorker, AChildForkedDuringTheLoadFailsEveryCallWithInternalSoftwareAndTheParentOpens) {
    const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, forkDuringTheLoad);
    ASSERT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
    const std::string refused = std::to_string(tamsaerr_internalSoftware) + "\n";
    EXPECT_NE(result.output.find("the child ended with 0\n"), std::string::npos) << result.output;
    for (const char* call : {"open of Dev1", "open of the print-only session", "close", "time"}) {
        EXPECT_NE(result.output.find(std::string("child: ") + call + " " + refused), std::string::npos)
            << call << "\n" << result.output;
    }
    EXPECT_NE(result.output.find("parent: open of Dev1 0\n"), std::string::npos) << result.output;
}

}  // namespace
