// loadMeroLib against the stand-in variant that lacks getRouteInfo and
// RouteModifiers_setBoolModifier (this test's LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeroStandIn.h"
#include "support/Exception.h"
#include "support/StatusJson.h"
#include "support/mero/loadMeroLib.h"

namespace {

using statusjson::memberNames;
using statusjson::stringMember;
using Names = std::vector<std::string>;

TEST(MeroMissingSymbolTest, FailsWithTheFirstMissingSymbolInTableOrderAndClosesTheLibrary) {
  ASSERT_FALSE(meroStandIn::isLoaded());
  try {
    qxmeroapi::dynlib::loadMeroLib();
    FAIL() << "a library without two entry points was accepted";
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -52005);
    auto detail = statusjson::parse(e.what());
    ASSERT_TRUE(detail) << e.what();
    EXPECT_EQ(memberNames(detail.get()),
              (Names{"error_constant", "file", "line", "component", "qxdynlib_debug", "internal_error"}));
    EXPECT_EQ(stringMember(detail.get(), "error_constant"), "qxkoreerr_invalidParameter");
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug");
    EXPECT_EQ(stringMember(debug, "debug"), "failed to get symbol");
    // getRouteInfo (slot 17) comes before RouteModifiers_setBoolModifier (slot 54).
    EXPECT_EQ(stringMember(debug, "qxdynlib_symbol"), "qxmeroapi_getRouteInfo");
    const cJSON* internal = cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error");
    EXPECT_EQ(stringMember(internal, "api"), "dlerror");
    EXPECT_NE(stringMember(internal, "string").find("qxmeroapi_getRouteInfo"), std::string::npos);
  }
  EXPECT_FALSE(meroStandIn::isLoaded()) << "the library stays loaded after a failed binding";
}

}  // namespace
