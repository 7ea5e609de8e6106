// A configured 410 or 410H that the selection file names: the timing-card
// session of its entry.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "pxi410/Pxi410Session.h"

namespace tamsa {

std::unique_ptr<Session> createPxi410DeviceSession(const qxjsonconfig::DeviceEntry& entry) {
    return createPxi410Session(entry);
}

}  // namespace tamsa
