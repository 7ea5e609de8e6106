// A client library that lacks a function. Each variant runs in its own
// process with only that library on the loader path.
#include "tidex/dynlib/TdmClientLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tidex/SimClient.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using qxtidex::dynlib::loadTdmClientLibrary;
using tidextest::raisedBy;

// Set for the variants: the first function, in table order, they lack.
const char* expectedMissing() { return std::getenv("TDM_EXPECT_MISSING"); }

// Each variant names its own suite, so that every CTest entry is unique.
TEST(TDM_VARIANT_SUITE, MissingFunctionFailsEveryLoadAndClosesTheLibrary) {
    const char* missing = expectedMissing();
    ASSERT_NE(missing, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        tidextest::Raised raised = raisedBy([] { loadTdmClientLibrary(); });
        EXPECT_EQ(raised.code, -52005);
        EXPECT_EQ(raised.text({"error_constant"}), "qxkoreerr_invalidParameter");
        EXPECT_EQ(raised.text({"qxdynlib_debug", "debug"}), "failed to get symbol");
        EXPECT_EQ(raised.text({"qxdynlib_debug", "qxdynlib_symbol"}), missing);
        EXPECT_EQ(raised.text({"internal_error", "api"}), "dlerror");
        EXPECT_FALSE(tidextest::clientLibraryLoaded());
    }
}

} // namespace
