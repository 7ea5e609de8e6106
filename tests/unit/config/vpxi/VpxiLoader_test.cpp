// Loading the chassis-query library: the stand-in found on the library path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VpxiStandIn.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "unit/support/StatusJson.h"

namespace {

using qxvpxi::DynamicVPXILibrary;
using statusjson::OwnedStatus;

// Each test constructs a DynamicVPXILibrary from a status and checks the outcome on three sides:
// the status, the binding's own answers, and whether the process really has the library loaded.
// That last answer comes from a dlopen probe that loads nothing, so it is independent of the
// binding. Bindings live in inner blocks, so their destructors run before the checks that follow
// the block.
TEST(VpxiLoaderTest, ResolvesEveryEntryPointInTableOrderAndUnloadsOnDestruction) {
  // A reference left by anything else would keep the library resident and make the unload check at
  // the end fail.
  ASSERT_FALSE(vpxiStandIn::isLoaded());
  {
    OwnedStatus status;
    DynamicVPXILibrary library(status.status);
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(status.status.json, nullptr);
    EXPECT_TRUE(library.isLoaded());
    EXPECT_TRUE(vpxiStandIn::isLoaded());
    for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
      EXPECT_TRUE(library.hasEntryPoint(k)) << DynamicVPXILibrary::symbolName(k);
    }
    // The count itself is one past the last valid index and must answer false.
    EXPECT_FALSE(library.hasEntryPoint(DynamicVPXILibrary::kEntryPointCount));
  }
  EXPECT_FALSE(vpxiStandIn::isLoaded()) << "the library stays loaded after its binding is gone";
}

TEST(VpxiLoaderTest, SymbolNamesFollowTheLibraryTable) {
  const char* const expected[] = {
      "qxvpxi_openPXISession",         "qxvpxi_openChassisByNumber",     "qxvpxi_openSlotByNumber",
      "qxvpxi_openDeviceByAddr",       "qxvpxi_openContainingItem",      "qxvpxi_getU32Attribute",
      "qxvpxi_getStringAttribute",     "qxvpxi_getItemContainer",        "qxvpxi_duplicateItemContainer",
      "qxvpxi_ItemIterator_begin",     "qxvpxi_ItemIterator_nextItem",   "qxvpxi_ItemIterator_end",
      "qxvpxi_destroyItemContainer",   "qxvpxi_duplicate",               "qxvpxi_close",
      "qxvpxi_waitForSessionInvalidation", "qxvpxi_cancelWaitForInvalidation"};
  // Keeps the loop below from reading past the end of expected when the table's size changes.
  static_assert(sizeof expected / sizeof expected[0] == DynamicVPXILibrary::kEntryPointCount);
  for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
    EXPECT_STREQ(DynamicVPXILibrary::symbolName(k), expected[k]) << k;
  }
  EXPECT_EQ(DynamicVPXILibrary::symbolName(DynamicVPXILibrary::kEntryPointCount), nullptr);
}

// A status that already holds an error loads nothing and keeps its code and
// detail; a warning does not stop the load and survives it.
TEST(VpxiLoaderTest, AStatusHoldingAnErrorLoadsNothing) {
  struct Case {
    int32_t code;
    bool loads;
  };
  // The sign decides: -1 and -52005 are errors and block the load, while 3 is a warning and lets
  // it proceed.
  for (const Case& c : {Case{-1, false}, Case{-52005, false}, Case{3, true}}) {
    OwnedStatus status;
    qxerr_setCode(status.get(), c.code);
    qxerr_setJson(status.get(), "{\"earlier\":1}");
    {
      DynamicVPXILibrary library(status.status);
      EXPECT_EQ(library.isLoaded(), c.loads) << c.code;
      for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
        EXPECT_EQ(library.hasEntryPoint(k), c.loads) << c.code << " " << DynamicVPXILibrary::symbolName(k);
      }
      EXPECT_EQ(vpxiStandIn::isLoaded(), c.loads) << c.code;
    }
    // Checked after the binding is destroyed, so neither loading nor unloading may touch the code
    // or the JSON.
    EXPECT_EQ(status.status.code, c.code);
    EXPECT_EQ(status.text(), "{\"earlier\":1}");
  }
}

}  // namespace
