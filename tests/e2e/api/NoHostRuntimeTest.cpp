// A program that is not the graphical environment: the environment's runtime
// functions are absent and must never be called.

#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "tamsa.h"

namespace {

TEST(NoHostRuntime, TextHandleFunctionsAreNotSupported) {
    ViSession vi = openPrintOnly();
    GwTextBlock block{};
    GwTextBlock* blockPointer = &block;
    GwTextHandle handle = &blockPointer;
    GwTextHandle none = nullptr;
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, "", 0, &none), tamsaerr_featureNotSupported);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "", 0, &handle), tamsaerr_featureNotSupported);
    // The handle is still looked up first.
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi + 1, "", 0, &none), tamsaerr_invalidObject);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi + 1, "", 0, &handle), tamsaerr_invalidObject);
    tamsa_close(vi);
}

TEST(NoHostRuntime, GwInitAndGwCloseStillOpenAndClose) {
    ViSession vi = 0;
    ASSERT_EQ(tamsa_GWInit("SyncTestInternal___", 0, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(vi, 2147483647U);
    EXPECT_EQ(tamsa_reset(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_GWClose(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_invalidObject);
    ASSERT_EQ(tamsa_GWInitAdvanced("SyncTestInternal___", 0, "", 1, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_GWClose(vi), VI_SUCCESS);
}

}  // namespace
