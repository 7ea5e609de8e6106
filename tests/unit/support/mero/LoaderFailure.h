// What every failed loadMeroLib carries: -52005 with the loader's detail.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Exception.h"
#include "unit/support/StatusJson.h"

namespace meroStandIn {

// Checks the parts that a missing library and a missing symbol share and
// returns the detail for the rest.
inline statusjson::Tree loaderFailureDetail(const qxerr::Exception& e, const char* debugText) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(e.code(), -52005);
  auto detail = statusjson::parse(e.what());
  EXPECT_TRUE(detail) << e.what();
  EXPECT_EQ(statusjson::memberNames(detail.get()),
            (Names{"error_constant", "file", "line", "component", "qxdynlib_debug", "internal_error"}));
  EXPECT_EQ(statusjson::stringMember(detail.get(), "error_constant"), "qxkoreerr_invalidParameter");
  EXPECT_EQ(statusjson::stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug"), "debug"),
            debugText);
  EXPECT_EQ(statusjson::stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error"), "api"),
            "dlerror");
  return detail;
}

}  // namespace meroStandIn
