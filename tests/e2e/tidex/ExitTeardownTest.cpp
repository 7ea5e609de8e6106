// A program that opens a print-only session and a time-reference session
// and exits without closing them: both are destroyed at exit while the
// client library loaded for the second is still whole, whichever was opened
// first. The client stand-in aborts when it is called after its own exit
// clean-up and reports handles that nobody finalised by then. An exit
// handler of the program that calls into a session still open finds every
// object the call uses alive. A forked child's exit leaves the client
// library its parent loaded as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <tamsa.h>

#include "common/ExitingChild.h"

namespace {

int openAndExit(const char* first, const char* second) {
    for (const char* name : {first, second}) {
        ViSession vi = 0;
        if (tamsa_init(name, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS || vi == 0) {
            std::fprintf(stderr, "tamsa_init(\"%s\") failed\n", name);
            return 1;
        }
    }
    return 0;
}

void expectBothTornDownAtExit(const char* first, const char* second) {
    const exitingchild::Result child = exitingchild::runAndExit([&] { return openAndExit(first, second); });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("{ ~SessionDebugPrintOnly"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("qxtdmapi:"), std::string::npos) << child.output;
}

TEST(ExitTeardown, PrintOnlySessionOpenedFirst) { expectBothTornDownAtExit("SyncTestInternal___", "system"); }

TEST(ExitTeardown, TimeReferenceSessionOpenedFirst) { expectBothTornDownAtExit("system", "SyncTestInternal___"); }

ViSession openAtExit = 0;

void readTimeAtExit() {
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    const ViStatus status = tamsa_GetTime(openAtExit, &seconds, &nanoseconds, &fraction);
    std::printf("at exit: status 0x%08X, %u s %u ns\n", static_cast<unsigned>(status), seconds, nanoseconds);
    std::fflush(stdout);
}

// Opens "system" and reads its time, registering the handler before or
// after that first read; the session stays open. A handler registered
// before the read runs at exit before the exit handlers of whatever the
// read built on first use.
int readTimeThenExit(bool handlerBeforeFirstRead) {
    if (tamsa_init("system", VI_FALSE, VI_FALSE, &openAtExit) != VI_SUCCESS) {
        std::fprintf(stderr, "tamsa_init(\"system\") failed\n");
        return 1;
    }
    if (handlerBeforeFirstRead)
        std::atexit(readTimeAtExit);
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    if (tamsa_GetTime(openAtExit, &seconds, &nanoseconds, &fraction) != VI_SUCCESS) {
        std::fprintf(stderr, "tamsa_GetTime failed\n");
        return 1;
    }
    if (!handlerBeforeFirstRead)
        std::atexit(readTimeAtExit);
    return 0;
}

TEST(ExitTeardown, ExitHandlerReadsTheTimeOfAnOpenSession) {
    for (const bool handlerBeforeFirstRead : {true, false}) {
        const exitingchild::Result child =
            exitingchild::runAndExit([&] { return readTimeThenExit(handlerBeforeFirstRead); });
        EXPECT_TRUE(child.exitedWithZero())
            << handlerBeforeFirstRead << " wait status " << child.status << "\n" << child.output;
        // The service model's epoch offset.
        EXPECT_NE(child.output.find("at exit: status 0x00000000, 1700000000 s 123456789 ns\n"), std::string::npos)
            << handlerBeforeFirstRead << "\n" << child.output;
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
    }
}

// The process that loaded the client library; the report below runs only in
// its forked child, after the child's teardown.
pid_t loader = 0;

void reportClientLibraryInChild() {
    if (getpid() == loader)
        return;
    std::printf("child at exit: client library loaded %d\n",
                dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr);
    std::fflush(stdout);
}

int loadClientLibraryThenFork() {
    loader = getpid();
    // Before the library's first use, so that it runs after the teardown.
    std::atexit(reportClientLibraryInChild);
    ViSession vi = 0;
    if (tamsa_init("system", VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS || tamsa_close(vi) != VI_SUCCESS) {
        std::fprintf(stderr, "tamsa_init(\"system\") failed\n");
        return 1;
    }
    // Now only the library's own holder keeps the client library loaded.
    const exitingchild::Result child = exitingchild::runAndExit([] { return 0; });
    std::printf("%s", child.output.c_str());
    return child.exitedWithZero() ? 0 : 1;
}

TEST(ExitTeardown, AForkedChildsExitLeavesTheClientLibraryItsParentLoaded) {
    const exitingchild::Result child = exitingchild::runAndExit(loadClientLibraryThenFork);
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("child at exit: client library loaded 1\n"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("qxtdmapi:"), std::string::npos) << child.output;
}

}  // namespace
