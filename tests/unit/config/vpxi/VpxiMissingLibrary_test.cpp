// Loading the chassis-query library where no "libqxvpxi.so.1" can be found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VpxiStandIn.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "unit/support/StatusJson.h"

namespace {

using qxvpxi::DynamicVPXILibrary;
using statusjson::stringMember;

// Constructs the binding where the library cannot be found and expects the failure in the status,
// with the object still usable for queries. The status JSON is then parsed to check the fixed
// debug members and the loader's own message.
TEST(VpxiMissingLibraryTest, LeavesEveryEntryPointNullAndTheLoaderDetailInTheStatus) {
  statusjson::OwnedStatus status;
  DynamicVPXILibrary library(status.status);
  EXPECT_FALSE(library.isLoaded());
  for (size_t k = 0; k < DynamicVPXILibrary::kEntryPointCount; ++k) {
    EXPECT_FALSE(library.hasEntryPoint(k)) << DynamicVPXILibrary::symbolName(k);
  }
  EXPECT_EQ(status.status.code, -52005);
  auto detail = statusjson::parse(status.status.json);
  // Stops here on unparsable JSON, since the lookups below need the parsed tree.
  ASSERT_TRUE(detail) << status.text();
  const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxdynlib_debug");
  EXPECT_EQ(stringMember(debug, "debug"), "failed to qxdynlib_load library");
  EXPECT_EQ(stringMember(debug, "path"), "libqxvpxi.so.1");
  // Only the library name is searched for, so the rest of the message may vary.
  EXPECT_NE(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "internal_error"), "string")
                .find("libqxvpxi.so.1"),
            std::string::npos);
}

}  // namespace
