// A configured 220T clock router (device id 0x5A31 or 0x5A32).
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "pxie220t/Pxie220tSession.h"

namespace tamsa {

std::unique_ptr<Session> createPxie220tDeviceSession(const qxjsonconfig::DeviceEntry& entry) {
    return Pxie220tSession::create(entry);
}

}  // namespace tamsa
