// The timing-card back-end is not part of this build yet: a configured 410
// is found, but no session can be made for it.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "support/Raise.h"
#include "tamsa.h"

namespace tamsa {

std::unique_ptr<Session> createPxi410DeviceSession(const qxjsonconfig::DeviceEntry&) {
    TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", "createPxi410Session").raise();
}

}  // namespace tamsa
