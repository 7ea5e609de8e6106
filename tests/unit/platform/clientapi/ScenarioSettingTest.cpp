/*
 * Loads the client library at run time and initializes it once per device name: the named
 * scenario's device must give status 0, the default's a negative code. The library stays loaded
 * across both rounds and is closed only after the last.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/qxerr.h"
#include "tidex/qxtdmapi.h"

namespace {

// The setting replaces the default scenario: its device opens, "system"
// (the default scenario's) does not.
TEST(ClientScenarioSetting, TheNamedScenarioReplacesTheDefault) {
    void* library = dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Initialize = void (*)(qxtdmapi_Handle*, const char*, qxerr_Status*);
    using Finalize = void (*)(qxtdmapi_Handle);
    auto initialize = reinterpret_cast<Initialize>(dlsym(library, "qxtdmapi_initialize"));
    auto finalize = reinterpret_cast<Finalize>(dlsym(library, "qxtdmapi_finalize"));
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(finalize, nullptr);

    for (const std::string device : {"Board7", "system"}) {
        qxerr_Status status = QXERR_STATUS_INIT;
        qxtdmapi_Handle handle = nullptr;
        initialize(&handle, device.c_str(), &status);
        if (device == "Board7") {
            EXPECT_EQ(status.code, 0) << device;
            // Only the round that opened has a handle to finalize; in the refused round there is
            // no session to end.
            finalize(handle);
        } else {
            EXPECT_LT(status.code, 0) << device;
        }
        status.reallocJson(&status, 0);
    }
    dlclose(library);
}

}  // namespace
