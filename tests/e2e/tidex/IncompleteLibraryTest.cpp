// A client library that lacks a function cannot be used: every open of the
// local service fails with tamsaerr_libLoadFailure and leaves no handle.
#include <gtest/gtest.h>

#include <tamsa.h>

namespace {

// Each variant names its own suite, so that every CTest entry is unique.
TEST(TDM_VARIANT_SUITE, OpeningTheLocalServiceFailsEveryTime) {
    for (const char* name : {"system", "sync://localhost/system", "system"}) {
        ViSession vi = 77;
        EXPECT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), static_cast<ViStatus>(0xBFFA4069u)) << name;
        EXPECT_EQ(vi, 0u);
    }
}

} // namespace
