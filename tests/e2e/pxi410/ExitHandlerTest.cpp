// A program's exit handler that opens a session, uses it and closes it, in
// a child process that ends through exit(): on the 410 board, and on the
// web service of the simulated machine over HTTP. A handler registered
// before the library's first use runs after the exit handlers of
// everything that use built, including the teardown of the sessions left
// open; one registered before the library was loaded runs after the
// library's own; one registered after runs before them all. Whichever it
// is, every object the calls reach is still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <tamsa.h>

#include "SessionAtExit.h"
#include "common/ExitingChild.h"
#include "common/ServiceProcess.h"

namespace {

const sessionatexit::Calls kLinked = {&tamsa_init,
                                      &tamsa_GetTime,
                                      &tamsa_SetTimeReference8021AS,
                                      &tamsa_GetAttributeViInt32,
                                      &tamsa_EnableTimeStampTrigger,
                                      &tamsa_DisableTimeStampTrigger,
                                      &tamsa_close};

// The resource of the case the child runs.
const char* resource = nullptr;

void useSessionAtExit() { sessionatexit::useSession(kLinked, resource, "at exit", true); }

enum class Handler { beforeFirstUse, afterFirstUse, beforeLoad };

struct Case {
    const char* name;
    Handler handler;
    // Whether the program itself uses the resource first and leaves its
    // session open for the teardown; without it the handler's calls are the
    // library's first use.
    bool programUses;
};

int run(const Case& c) {
    if (c.handler == Handler::beforeLoad) {
        // This process has the library loaded; a program of its own loads it
        // after registering its handler.
        execl(PXI410_EXIT_HANDLER_LOADER, PXI410_EXIT_HANDLER_LOADER, resource,
              c.programUses ? static_cast<char*>(nullptr) : "handler-only", static_cast<char*>(nullptr));
        return 127;
    }
    if (c.handler == Handler::beforeFirstUse)
        std::atexit(useSessionAtExit);
    if (c.programUses && !sessionatexit::useSession(kLinked, resource, "program", false))
        return 1;
    if (c.handler == Handler::afterFirstUse)
        std::atexit(useSessionAtExit);
    return 0;
}

TEST(ExitHandler, OpensUsesAndClosesASession) {
    // The service knows the board's time references under the board's alias.
    const char* references = std::getenv("SIM_TDM_SCENARIO");
    ASSERT_NE(references, nullptr);
    const serviceprocess::ServiceProcess service(
        {"--address", "127.0.0.2", "--scenario", references, "--device", "sync_1=Dev1"});
    ASSERT_EQ(service.firstLine(), "tamsawebs listening on 127.0.0.2 port 80\n");
    const Case cases[] = {
        {"registered before the program's use", Handler::beforeFirstUse, true},
        {"registered after the program's use", Handler::afterFirstUse, true},
        {"the library's first use", Handler::beforeFirstUse, false},
        {"registered before the library was loaded", Handler::beforeLoad, true},
        // What the handler reaches first is then built after the library's
        // own exit handlers have run, and the process-wide state it is built
        // in must not have been destroyed by them (the HTTP loader's, say).
        {"registered before the library was loaded, its first use", Handler::beforeLoad, false},
    };
    for (const char* const on : {sessionatexit::kBoard, sessionatexit::kRemoteService}) {
        resource = on;
        for (const Case& c : cases) {
            const std::string what = std::string(on) + ", " + c.name;
            const exitingchild::Result child = exitingchild::runAndExit([&] { return run(c); });
            EXPECT_TRUE(child.exitedWithZero()) << what << ": wait status " << child.status << "\n" << child.output;
            EXPECT_NE(child.output.find(sessionatexit::workedAtExit(on)), std::string::npos) << what << "\n"
                                                                                            << child.output;
            // Neither a sanitizer nor a platform stand-in called after its own
            // clean-up has anything to say.
            EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << what << "\n" << child.output;
            EXPECT_EQ(child.output.find("qxtdmapi:"), std::string::npos) << what << "\n" << child.output;
            EXPECT_EQ(child.output.find("qxmeroapi:"), std::string::npos) << what << "\n" << child.output;
        }
    }
}

}  // namespace
