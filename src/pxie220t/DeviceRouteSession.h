#pragma once

// An ordinary (reserving) route-library session for one 220T module, with
// the module's device name, as its reset hands both to the library's
// device-reset calls. Destroying it ends the library session.

#include <string>

#include "support/mero/MeroLibInterface.h"
#include "support/mero/Session.h"

namespace tamsa::pxie220t {

class DeviceRouteSession {
public:
    // Throws the library's status when the session cannot be opened.
    DeviceRouteSession(qxmeroapi::dynlib::MeroLibInterface* routeLib, const std::string& deviceName);
    DeviceRouteSession(const DeviceRouteSession&) = delete;
    DeviceRouteSession& operator=(const DeviceRouteSession&) = delete;
    ~DeviceRouteSession();

    tamsa::mero::Session session;
    const std::string deviceName;
};

}  // namespace tamsa::pxie220t
