// loadMeroLib where no "libqxmeroapi.so.1" can be found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoaderFailure.h"
#include "support/mero/loadMeroLib.h"

namespace {

using statusjson::stringMember;

TEST(MeroMissingLibraryTest, FailsWithInvalidParameterNamingThePath) {
  try {
    qxmeroapi::dynlib::loadMeroLib();
    FAIL() << "loading succeeded without the library";
  } catch (const qxerr::Exception& e) {
    // The shared checks cover the code and the common layout. What remains is particular to a
    // missing file: the detail holds a path and no symbol name.
    auto detail = meroStandIn::loaderFailureDetail(e, "failed to qxdynlib_load library");
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug");
    EXPECT_EQ(statusjson::memberNames(debug), (std::vector<std::string>{"debug", "path"}));
    EXPECT_EQ(stringMember(debug, "path"), "libqxmeroapi.so.1");
    // The text comes from the system's loader, so the test looks only for the file name within it.
    EXPECT_NE(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error"), "string")
                  .find("libqxmeroapi.so.1"),
              std::string::npos);
  }
}

}  // namespace
