// A program that does not link libtamsa.so.1 forks while another of its
// threads is inside the library's load: the relocation stand-in, which the
// library's load asks for the standard folders, holds that call until the
// fork has returned, so the fork falls amid the library's initialisers
// whatever the machine's load. The child, which loads the library itself
// and finds it loaded, with the initialisers left never to run, fails every
// call with tamsaerr_internalSoftware and ends; the parent, once its load
// has ended, opens the 410.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/ExitingChild.h"
#include "tamsa.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = 30s;

// Set in both processes: a leak checker would find what the library keeps
// for the whole process, which a program that loads it at run time cannot
// reach, and in the child what the parent's other threads held.
bool noLeakCheck = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return noLeakCheck ? 1 : 0; }

namespace {

struct Library {
    decltype(&tamsa_init) init = nullptr;
    decltype(&tamsa_close) close = nullptr;
    decltype(&tamsa_error_message) errorMessage = nullptr;

    bool resolved() const { return init != nullptr && close != nullptr && errorMessage != nullptr; }
};

template <class Function>
void resolveIn(void* library, Function& function, const char* name) {
    function = library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

Library load() {
    Library library;
    void* const handle = dlopen(TAMSA_LIBRARY, RTLD_NOW);
    resolveIn(handle, library.init, "tamsa_init");
    resolveIn(handle, library.close, "tamsa_close");
    resolveIn(handle, library.errorMessage, "tamsa_error_message");
    return library;
}

struct HeldCalls {
    void (*hold)() = nullptr;
    int (*held)() = nullptr;
    void (*release)() = nullptr;
};

// What the child calls: an open of the 410 and of the print-only session,
// a close, and the text of a status, each of which reaches something the
// load builds.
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
    ViChar text[256] = "";
    std::printf("child: error message %d\n", library.errorMessage(0, tamsaerr_invParameter, text));
    return 0;
}

int forkDuringTheLoad() {
    noLeakCheck = true;
    // Loaded before libtamsa asks for it, which then finds this copy.
    void* const standIn = dlopen("libqxrelocations.so.0", RTLD_NOW | RTLD_GLOBAL);
    HeldCalls calls;
    resolveIn(standIn, calls.hold, "sim_relocationsHoldCalls");
    resolveIn(standIn, calls.held, "sim_relocationsCallsHeld");
    resolveIn(standIn, calls.release, "sim_relocationsReleaseCalls");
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
        std::this_thread::sleep_for(1ms);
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

TEST(ForkDuringTheLoad, TheChildFailsEveryCallWithInternalSoftwareAndTheParentOpens) {
    const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, forkDuringTheLoad);
    ASSERT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
    const std::string refused = std::to_string(tamsaerr_internalSoftware) + "\n";
    EXPECT_NE(result.output.find("the child ended with 0\n"), std::string::npos) << result.output;
    for (const char* call : {"open of Dev1", "open of the print-only session", "close", "error message"}) {
        EXPECT_NE(result.output.find(std::string("child: ") + call + " " + refused), std::string::npos)
            << call << "\n" << result.output;
    }
    EXPECT_NE(result.output.find("parent: open of Dev1 0\n"), std::string::npos) << result.output;
}

}  // namespace
