#pragma once

// The frame of every exported function: no exception crosses the C
// boundary. The library's exception gives its translated code, an
// allocation failure and any other standard exception fixed codes; the
// detail is dropped. Once the process's exit has begun on another thread, a
// call fails at once with tamsaerr_deviceRemoved (ExitGate), and so does a
// call in flight whose step into a platform library the exit refused,
// whatever that step's refusal turned into on its way up. Likewise, in a
// process forked while a step into a platform library outlasted the fork's
// wait, a call that failed for a step refused into that library fails with
// tamsaerr_libLoadFailure. In a process forked midway through the
// library's load, which the library's own initialisers never reached in
// full, every call fails at once with tamsaerr_internalSoftware and touches
// nothing.

#include <new>
#include <exception>

#include "api/StatusCodes.h"
#include "support/Exception.h"
#include "support/ExitGate.h"
#include "support/LoadedWhole.h"
#include "tamsa.h"

#define TAMSA_EXPORT extern "C" __attribute__((visibility("default")))

namespace tamsa {

template <class Body>
ViStatus apiFrame(Body&& body) noexcept {
    if (!qxdynlib::loadedWhole()) {
        return tamsaerr_internalSoftware;
    }
    const qxdynlib::ExitGate::Call call;
    if (!call.admitted()) {
        return tamsaerr_deviceRemoved;
    }
    const ViStatus status = [&]() -> ViStatus {
        try {
            return body();
        } catch (const qxerr::ExceptionBase& e) {
            return translateStatusCode(e.status.code);
        } catch (const std::bad_alloc&) {
            return tamsaerr_allocationFailed;
        } catch (const std::exception&) {
            return tamsaerr_internalSoftware;
        }
    }();
    if (status < 0 && call.stepRefused()) {
        return tamsaerr_deviceRemoved;
    }
    return status < 0 && call.libraryRefused() ? tamsaerr_libLoadFailure : status;
}

}  // namespace tamsa
