// A process in which the library could not create its process-wide mutexes:
// this executable refuses recursive mutex attributes (RefuseRecursiveMutexes.cpp),
// which the library asks for while it is loaded.

#include <gtest/gtest.h>

#include <cstring>

#include "ApiCalls.h"
#include "tamsa.h"

namespace {

TEST(FailedSetup, EverythingThatNeedsTheStateFails) {
    ViSession vi = 77;
    EXPECT_EQ(tamsa_init("SyncTestInternal___", 0, 0, &vi), tamsaerr_internalSoftware);
    EXPECT_EQ(vi, 0U);
    EXPECT_EQ(tamsa_GWInit("SyncTestInternal___", 0, 0, &vi), tamsaerr_internalSoftware);
    EXPECT_EQ(tamsa_close(2147483647U), tamsaerr_internalSoftware);
    for (ViSession handle : {0U, 2147483647U}) {
        for (const ApiCall& c : dispatcherCalls()) {
            EXPECT_EQ(c.call(handle), tamsaerr_internalSoftware) << c.name;
        }
        for (const ApiCall& c : stubCalls()) {
            EXPECT_EQ(c.call(handle), tamsaerr_featureNotSupported) << c.name;
        }
    }
}

TEST(FailedSetup, FunctionsWithoutStateKeepWorking) {
    char text[256];
    EXPECT_EQ(tamsa_error_message(0, tamsaerr_internalSoftware, text), VI_SUCCESS);
    EXPECT_STREQ(text, "An internal software error occurred.");
    EXPECT_EQ(tamsa_GetErrorInfo(0, nullptr, 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(tamsa_GetAttributeViSession(0, nullptr, 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(tamsa_SetAttributeViSession(0, nullptr, 0, 0), VI_SUCCESS);
}

}  // namespace
