// loadMeroLib against the stand-in variant that lacks getRouteInfo and
// RouteModifiers_setBoolModifier (this test's LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include <string>

#include "LoaderFailure.h"
#include "MeroStandIn.h"
#include "support/mero/loadMeroLib.h"

namespace {

using statusjson::stringMember;

TEST(MeroMissingSymbolTest, FailsWithTheFirstMissingSymbolInTableOrderAndClosesTheLibrary) {
  // The last check depends on this: a library that was already loaded would stay loaded whatever
  // the failing call does.
  ASSERT_FALSE(meroStandIn::isLoaded());
  try {
    qxmeroapi::dynlib::loadMeroLib();
    FAIL() << "a library without two entry points was accepted";
  } catch (const qxerr::Exception& e) {
    auto detail = meroStandIn::loaderFailureDetail(e, "failed to get symbol");
    // getRouteInfo (slot 17) comes before RouteModifiers_setBoolModifier (slot 54).
    EXPECT_EQ(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug"), "qxdynlib_symbol"),
              "qxmeroapi_getRouteInfo");
    // The loader's text is searched for the symbol only, as the wording around it belongs to the
    // platform.
    EXPECT_NE(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error"), "string")
                  .find("qxmeroapi_getRouteInfo"),
              std::string::npos);
  }
  // Here the library did open before a lookup failed, so it has to be closed again before the
  // exception leaves.
  EXPECT_FALSE(meroStandIn::isLoaded()) << "the library stays loaded after a failed binding";
}

}  // namespace
