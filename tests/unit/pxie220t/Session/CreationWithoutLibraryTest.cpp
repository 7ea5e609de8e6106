// Creation when the route library cannot be had: none on the library path,
// or one that lacks two entry points (each its own program, by the
// library path CTest gives it). The device file is never opened and
// nothing stays loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/pxie220t/Session/SessionBench.h"
#include "unit/support/mero/LoaderFailure.h"

namespace {

using sessionbench::EntryJson;
using statusjson::stringMember;

// One suite name per program, so that the two programs' entries differ.
#ifdef PXIE220T_NO_ROUTE_LIBRARY
class SessionCreationWithoutRouteLibrary : public sessionbench::SessionBench {};
#define PXIE220T_SUITE SessionCreationWithoutRouteLibrary
#else
class SessionCreationWithIncompleteRouteLibrary : public sessionbench::SessionBench {};
#define PXIE220T_SUITE SessionCreationWithIncompleteRouteLibrary
#endif

TEST_F(PXIE220T_SUITE, FailsWithTheLoadersCodeBeforeTheDeviceFileIsOpened) {
    EntryJson json;
    ASSERT_FALSE(meroStandIn::isLoaded());
    try {
        tamsa::Pxie220tSession::create(json.entry());
        FAIL() << "a session was made without its route library";
    } catch (const qxerr::Exception& e) {
#ifdef PXIE220T_NO_ROUTE_LIBRARY
        auto detail = meroStandIn::loaderFailureDetail(e, "failed to qxdynlib_load library");
        EXPECT_EQ(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug"), "path"),
                  "libqxmeroapi.so.1");
#else
        // Every name is tried; the first one missing in table order is named.
        auto detail = meroStandIn::loaderFailureDetail(e, "failed to get symbol");
        EXPECT_EQ(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug"), "qxdynlib_symbol"),
                  "qxmeroapi_getRouteInfo");
#endif
    }
    EXPECT_EQ(deviceFileOperations(), std::vector<std::string>{});
    EXPECT_FALSE(meroStandIn::isLoaded());
}

}  // namespace
