// Opening and closing sessions, and the texts of status codes.

#include <memory>

#include "api/ApiFrame.h"
#include "api/Globals.h"
#include "api/GwRuntime.h"
#include "api/Session.h"
#include "factory/SessionFactory.h"
#include "support/Raise.h"

namespace {

constexpr int32_t kCleanupOnExit = 2;
constexpr int32_t kCleanupRemove = 0;

ViStatus closeSessionCleanupProc(uintptr_t session) { return tamsa_close(static_cast<ViSession>(session)); }

// The factory's session, reset when asked. Nobody else can reach it before
// it is registered, so this runs without the registry lock.
std::shared_ptr<tamsa::Session> makeSession(ViConstRsrc resourceName, ViBoolean reset) {
    std::shared_ptr<tamsa::Session> session = tamsa::createSession(resourceName);
    if (reset != 0) {
        try {
            session->reset();
        } catch (const qxerr::ExceptionBase& e) {
            if (e.status.code != tamsaerr_featureNotSupported) {
                throw;
            }
            TAMSA_RAISE(tamsaerr_resetNotSupported).add("func", "tamsa_init").raise();
        }
    }
    return session;
}

// A warning (or no code) in place of a session would reach the caller as
// success with no handle: the open fails with the error that matches it.
[[noreturn]] void raiseNotOpened(int32_t warning) {
    if (warning == tamsaerr_warn_networkClientInProgress) {
        TAMSA_RAISE(tamsaerr_remoteDeviceCommunicationFailure)
            .add("func", "tamsa_init")
            .add("warning", warning)
            .raise();
    }
    TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "tamsa_init").add("warning", warning).raise();
}

ViStatus openSession(ViConstRsrc resourceName, ViBoolean reset, ViSession* vi) {
    if (vi == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "tamsa_init").raise();
    }
    *vi = 0;
    tamsa::SessionDB& db = tamsa::getSessionDB();
    if (resourceName == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "tamsa_init").add("value", "NULL").raise();
    }
    std::shared_ptr<tamsa::Session> session;
    try {
        session = makeSession(resourceName, reset);
    } catch (const qxerr::ExceptionBase& e) {
        if (e.status.code < 0) {
            throw;
        }
        raiseNotOpened(e.status.code);
    }
    *vi = db.registerSession(session);
    return VI_SUCCESS;
}

}  // namespace

TAMSA_EXPORT ViStatus tamsa_init(ViConstRsrc resourceName, ViBoolean, ViBoolean reset, ViSession* vi) {
    return tamsa::apiFrame([&] { return openSession(resourceName, reset, vi); });
}

TAMSA_EXPORT ViStatus tamsa_initAdvanced(ViConstRsrc resourceName, ViBoolean, ViConstString, ViInt32 reset,
                                         ViSession* vi) {
    return tamsa::apiFrame([&] { return tamsa_init(resourceName, 0, static_cast<ViBoolean>(reset), vi); });
}

TAMSA_EXPORT ViStatus tamsa_GWInit(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi) {
    return tamsa::apiFrame([&] {
        const ViStatus status = tamsa_init(resourceName, idQuery, reset, vi);
        // Outside the environment there is nothing to register with.
        if (status >= 0 && GwRegisterCleanup != nullptr) {
            GwRegisterCleanup(closeSessionCleanupProc, *vi, kCleanupOnExit);
        }
        return status;
    });
}

TAMSA_EXPORT ViStatus tamsa_GWInitAdvanced(ViConstRsrc resourceName, ViBoolean, ViConstString, ViInt32 reset,
                                           ViSession* vi) {
    return tamsa::apiFrame([&] { return tamsa_GWInit(resourceName, 0, static_cast<ViBoolean>(reset), vi); });
}

TAMSA_EXPORT ViStatus tamsa_close(ViSession vi) {
    return tamsa::apiFrame([&] {
        tamsa::getSessionDB().removeSession(vi);
        return VI_SUCCESS;
    });
}

TAMSA_EXPORT ViStatus tamsa_GWClose(ViSession vi) {
    return tamsa::apiFrame([&] {
        if (vi != 0 && GwRegisterCleanup != nullptr) {
            GwRegisterCleanup(closeSessionCleanupProc, vi, kCleanupRemove);
        }
        return tamsa_close(vi);
    });
}

TAMSA_EXPORT ViStatus tamsa_error_message(ViSession, ViStatus statusCode, ViChar* errorMessage) {
    return tamsa::apiFrame([&] {
        if (errorMessage == nullptr) {
            TAMSA_RAISE(tamsaerr_invParameter)
                .add("func", "tamsa_error_message")
                .add("msg", "errorMessage buffer is null")
                .raise();
        }
        return tamsa::lookupStatusMessage(statusCode, errorMessage);
    });
}

// No call keeps an error for later: the answer is always "none", written
// out so that a caller who prints it reads no memory of its own.
TAMSA_EXPORT ViStatus tamsa_GetErrorInfo(ViSession, ViStatus* errorCode, ViInt32 bufferSize, ViChar* description) {
    return tamsa::apiFrame([&] {
        if (errorCode != nullptr) {
            *errorCode = VI_SUCCESS;
        }
        if (description != nullptr && bufferSize >= 1) {
            description[0] = '\0';
        }
        return VI_SUCCESS;
    });
}
