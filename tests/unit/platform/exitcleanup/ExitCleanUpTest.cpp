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

#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace
