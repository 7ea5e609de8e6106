// The process-wide state when its mutexes could not be created: this
// executable refuses recursive mutex attributes (RefuseRecursiveMutexes.cpp).

#include <gtest/gtest.h>

#include <string>

#include "api/Globals.h"
#include "api/SessionDebugPrintOnly.h"
#include "support/Exception.h"

namespace {

TEST(FailedSetup, EveryAccessFailsWithTheRecordedCode) {
    // Each accessor runs in its own try block, so one that returns normally is reported and the
    // rest are still tried.
    const std::function<void()> accesses[] = {
        [] { tamsa::checkGlobalsInitialized(); },
        [] { tamsa::getSessionDB(); },
        [] { tamsa::getConfigurationCacheMutex(); },
        [] { tamsa::getConfigurationCache(); },
    };
    for (const auto& access : accesses) {
        try {
            access();
            ADD_FAILURE() << "no failure";
        } catch (const qxerr::Exception& e) {
            // The literal is above the largest int32_t, so the code is compared as unsigned.
            EXPECT_EQ(static_cast<uint32_t>(e.code()), 0xBFFA4005U);
            const std::string detail = e.what();
            // The detail carries a code of its own, -52003, apart from the one the exception
            // returns.
            EXPECT_NE(detail.find("\"tamsa_debug\":{\"msg\":\"global initialization failed\",\"code\":-52003}"),
                      std::string::npos)
                << detail;
        }
    }
}

TEST(FailedSetup, TestSessionFactoryIsStillThePrintOnlySession) {
    // Only the function's address is compared; no session is created.
    EXPECT_EQ(tamsa::getTestSessionFactory(), &tamsa::createDebugPrintOnlySession);
}

}  // namespace
