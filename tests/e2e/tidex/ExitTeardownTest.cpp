// A program that opens a print-only session and a time-reference session
// and exits without closing them: both are destroyed at exit while the
// client library loaded for the second is still whole, whichever was opened
// first. The client stand-in aborts when it is called after its own exit
// clean-up and reports handles that nobody finalised by then.
#include <gtest/gtest.h>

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

}  // namespace
