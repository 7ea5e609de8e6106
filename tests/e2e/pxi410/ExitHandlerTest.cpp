// A program's exit handler that opens a 410 session, uses the board and
// closes the session, in a child process that ends through exit(). A
// handler registered before the library's first use runs after the exit
// handlers of everything that use built, including the teardown of the
// sessions left open; one registered before the library was loaded runs
// after the library's own; one registered after runs before them all.
// Whichever it is, every object the calls reach is still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <tamsa.h>

#include "BoardAtExit.h"
#include "common/ExitingChild.h"

namespace {

const boardatexit::Calls kLinked = {&tamsa_init,
                                    &tamsa_GetTime,
                                    &tamsa_SetTimeReference8021AS,
                                    &tamsa_GetAttributeViInt32,
                                    &tamsa_EnableTimeStampTrigger,
                                    &tamsa_DisableTimeStampTrigger,
                                    &tamsa_close};

void useBoardAtExit() { boardatexit::useBoard(kLinked, "at exit", true); }

enum class Handler { beforeFirstUse, afterFirstUse, beforeLoad };

struct Case {
    const char* name;
    Handler handler;
    // Whether the program itself uses the board first and leaves its session
    // open for the teardown; without it the handler's calls are the
    // library's first use.
    bool programUses;
};

int run(const Case& c) {
    if (c.handler == Handler::beforeLoad) {
        // This process has the library loaded; a program of its own loads it
        // after registering its handler.
        execl(PXI410_EXIT_HANDLER_LOADER, PXI410_EXIT_HANDLER_LOADER, static_cast<char*>(nullptr));
        return 127;
    }
    if (c.handler == Handler::beforeFirstUse)
        std::atexit(useBoardAtExit);
    if (c.programUses && !boardatexit::useBoard(kLinked, "program", false))
        return 1;
    if (c.handler == Handler::afterFirstUse)
        std::atexit(useBoardAtExit);
    return 0;
}

TEST(ExitHandler, OpensUsesAndClosesA410Session) {
    const Case cases[] = {
        {"registered before the program's use", Handler::beforeFirstUse, true},
        {"registered after the program's use", Handler::afterFirstUse, true},
        {"the library's first use", Handler::beforeFirstUse, false},
        {"registered before the library was loaded", Handler::beforeLoad, true},
    };
    for (const Case& c : cases) {
        const exitingchild::Result child = exitingchild::runAndExit([&] { return run(c); });
        EXPECT_TRUE(child.exitedWithZero()) << c.name << ": wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find(boardatexit::kWorkedAtExit), std::string::npos) << c.name << "\n"
                                                                                     << child.output;
        // Neither a sanitizer nor a platform stand-in called after its own
        // clean-up has anything to say.
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << c.name << "\n" << child.output;
        EXPECT_EQ(child.output.find("qxtdmapi:"), std::string::npos) << c.name << "\n" << child.output;
        EXPECT_EQ(child.output.find("qxmeroapi:"), std::string::npos) << c.name << "\n" << child.output;
    }
}

}  // namespace
