// The clock-router back-end is not part of this build yet: a configured
// 220T is found, but no session can be made for it.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "support/Raise.h"
#include "tamsa.h"

namespace tamsa {

std::unique_ptr<Session> createPxie220tDeviceSession(const qxjsonconfig::DeviceEntry&) {
    TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", "Pxie220tSession::create").raise();
}

}  // namespace tamsa
