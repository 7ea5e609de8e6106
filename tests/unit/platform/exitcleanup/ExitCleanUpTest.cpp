// Each stand-in of a platform library that cleans up at exit, as the real
// one may: a call that comes after its clean-up says so and aborts, rather
// than reaching state already freed. Its first call builds the state, and
// registers the clean-up, as a library that builds its state lazily does;
// the program's exit handler that calls again was registered before, so it
// runs after the clean-up.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/ExitingChild.h"
#include "support/qxerr.h"

namespace {

struct StandIn {
    const char* file;
    const char* entryPoint;
    void (*call)(void* entryPoint);
    const char* complaint;
};

void callWithStatus(void* entryPoint) {
    qxerr_Status status = QXERR_STATUS_INIT;
    reinterpret_cast<uint64_t (*)(qxerr_Status*)>(entryPoint)(&status);
}

void callWithVersion(void* entryPoint) {
    qxerr_Status status = QXERR_STATUS_INIT;
    reinterpret_cast<uint64_t (*)(uint32_t, qxerr_Status*)>(entryPoint)(1, &status);
}

void callPlain(void* entryPoint) { reinterpret_cast<int32_t (*)()>(entryPoint)(); }

void callForName(void* entryPoint) {
    char buffer[16];
    reinterpret_cast<int (*)(const char*, char*, int)>(entryPoint)("sharedstatedir", buffer, sizeof buffer);
}

const StandIn* current = nullptr;
void* entryPoint = nullptr;

void callAgainAtExit() { current->call(entryPoint); }

int callAroundTheCleanUp(const StandIn& standIn) {
    current = &standIn;
    std::atexit(callAgainAtExit);
    void* library = dlopen(standIn.file, RTLD_NOW | RTLD_GLOBAL);
    entryPoint = library != nullptr ? dlsym(library, standIn.entryPoint) : nullptr;
    if (entryPoint == nullptr) {
        return 2;
    }
    standIn.call(entryPoint);
    return 0;
}

TEST(StandInExitCleanUp, ACallAfterItSaysSoAndAborts) {
    const StandIn standIns[] = {
        {"libqxmeroapi.so.1", "qxmeroapi_createSession", callWithStatus,
         "qxmeroapi: called after the library's exit clean-up\n"},
        {"libqxvpxi.so.1", "qxvpxi_openPXISession", callWithVersion,
         "qxvpxi: called after the library's exit clean-up\n"},
        {"libqxtdm_clientapi.so.1", "qxtdmapi_getApiVersion", callPlain,
         "qxtdmapi: qxtdmapi_getApiVersion called after the library's exit clean-up\n"},
        {"libqxrelocations.so.0", "get_relocated_dir", callForName,
         "qxrelocations: called after the library's exit clean-up\n"},
    };
    for (const StandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.file);
        const exitingchild::Result child = exitingchild::runAndExit([&] { return callAroundTheCleanUp(standIn); });
        EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT)
            << "wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find(standIn.complaint), std::string::npos) << child.output;
    }
}

// Set in a child forked beside a thread in a call: a leak checker at its
// exit would find what that thread holds, whose stack the child lacks.
bool childOfAThreadInACall = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfAThreadInACall ? 1 : 0; }

namespace {

std::atomic<bool> inTheCall{false};
std::atomic<bool> leaveTheCall{false};

// The text a failing getter leaves behind is allocated by its caller,
// while the call goes on: this allocator holds it there until told.
void* allocateOnceTold(void* block, size_t size) {
    inTheCall = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!leaveTheCall.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::realloc(block, size);
}

// A child forked while another thread is inside a call of the client
// library's stand-in has only the forking thread: its exit's clean-up
// waits for no call of its parent's, as a library with a fork handler of
// its own would have it, and it ends at once.
TEST(StandInExitCleanUp, AChildForkedWhileAnotherThreadIsInACallEndsAtOnce) {
    void* library = dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Getter = bool (*)(void*, void* (*)(void*, size_t), char**, qxerr_Status*);
    using Inject = void (*)(const char*, int32_t, const char*, int);
    const auto getter = reinterpret_cast<Getter>(dlsym(library, "qxtdmapi_getSelectedTrId"));
    const auto inject = reinterpret_cast<Inject>(dlsym(library, "sim_injectStatus"));
    ASSERT_TRUE(getter != nullptr && inject != nullptr);
    inject("qxtdmapi_getSelectedTrId", -1, nullptr, 1);
    char* text = nullptr;
    std::thread caller([&] {
        qxerr_Status status = QXERR_STATUS_INIT;
        getter(nullptr, allocateOnceTold, &text, &status);
    });
    while (!inTheCall.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const exitingchild::Result child = exitingchild::runAndExitWithin(std::chrono::seconds(30), [] {
        childOfAThreadInACall = true;
        return 0;
    });
    leaveTheCall = true;
    caller.join();
    std::free(text);
    EXPECT_FALSE(child.killed) << "the child's exit waited for its parent's call";
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
}

}  // namespace
