// loadMeroLib where no "libqxmeroapi.so.1" can be found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Exception.h"
#include "support/StatusJson.h"
#include "support/mero/loadMeroLib.h"

namespace {

using statusjson::memberNames;
using statusjson::stringMember;
using Names = std::vector<std::string>;

TEST(MeroMissingLibraryTest, FailsWithInvalidParameterNamingThePath) {
  try {
    qxmeroapi::dynlib::loadMeroLib();
    FAIL() << "loading succeeded without the library";
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -52005);
    auto detail = statusjson::parse(e.what());
    ASSERT_TRUE(detail) << e.what();
    EXPECT_EQ(memberNames(detail.get()),
              (Names{"error_constant", "file", "line", "component", "qxdynlib_debug", "internal_error"}));
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug");
    EXPECT_EQ(memberNames(debug), (Names{"debug", "path"}));
    EXPECT_EQ(stringMember(debug, "debug"), "failed to qxdynlib_load library");
    EXPECT_EQ(stringMember(debug, "path"), "libqxmeroapi.so.1");
    const cJSON* internal = cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error");
    EXPECT_EQ(stringMember(internal, "api"), "dlerror");
    EXPECT_NE(stringMember(internal, "string").find("libqxmeroapi.so.1"), std::string::npos);
  }
}

}  // namespace
