// Loading a chassis-query library that lacks one entry point (this test's
// library path holds such a variant; VPXI_MISSING_SYMBOL names it and
// VPXI_VARIANT_SUITE gives each variant's test a name of its own).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VpxiStandIn.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "unit/support/StatusJson.h"

namespace {

using qxvpxi::DynamicVPXILibrary;
using statusjson::stringMember;

TEST(VPXI_VARIANT_SUITE, LeavesThatEntryPointAndEveryLaterOneNull) {
  ASSERT_FALSE(vpxiStandIn::isLoaded());
  size_t missing = DynamicVPXILibrary::kEntryPointCount;
  for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
    if (std::strcmp(DynamicVPXILibrary::symbolName(k), VPXI_MISSING_SYMBOL) == 0) missing = k;
  }
  ASSERT_LT(missing, DynamicVPXILibrary::kEntryPointCount);
  {
    statusjson::OwnedStatus status;
    DynamicVPXILibrary library(status.status);
    EXPECT_TRUE(library.isLoaded());
    for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
      EXPECT_EQ(library.hasEntryPoint(k), k < missing) << DynamicVPXILibrary::symbolName(k);
    }
    EXPECT_EQ(status.status.code, -52005);
    auto detail = statusjson::parse(status.status.json);
    ASSERT_TRUE(detail) << status.text();
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug");
    EXPECT_EQ(stringMember(debug, "debug"), "failed to get symbol");
    EXPECT_EQ(stringMember(debug, "qxdynlib_symbol"), VPXI_MISSING_SYMBOL);
  }
  EXPECT_FALSE(vpxiStandIn::isLoaded()) << "the library stays loaded after its binding is gone";
}

}  // namespace
