// The process-wide state when its mutexes could not be created: this
// executable refuses recursive mutex attributes.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <string>

#include "api/Globals.h"
#include "api/SessionDebugPrintOnly.h"
#include "support/Exception.h"

extern "C" int pthread_mutexattr_settype(pthread_mutexattr_t* attributes, int type) {
    if (type == PTHREAD_MUTEX_RECURSIVE) {
        return EINVAL;
    }
    using Real = int (*)(pthread_mutexattr_t*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_mutexattr_settype"));
    return real(attributes, type);
}

namespace {

TEST(FailedSetup, EveryAccessFailsWithTheRecordedCode) {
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
            EXPECT_EQ(static_cast<uint32_t>(e.code()), 0xBFFA4005U);
            const std::string detail = e.what();
            EXPECT_NE(detail.find("\"tamsa_debug\":{\"msg\":\"global initialization failed\",\"code\":-52003}"),
                      std::string::npos)
                << detail;
        }
    }
}

TEST(FailedSetup, TestSessionFactoryIsStillThePrintOnlySession) {
    EXPECT_EQ(tamsa::getTestSessionFactory(), &tamsa::createDebugPrintOnlySession);
}

}  // namespace
