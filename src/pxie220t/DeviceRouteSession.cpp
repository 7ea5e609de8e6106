/*
 * Opens the route-library session before copying the device name; destruction runs in the reverse
 * order.
 */
#include "pxie220t/DeviceRouteSession.h"

namespace tamsa::pxie220t {

DeviceRouteSession::DeviceRouteSession(qxmeroapi::dynlib::MeroLibInterface* routeLib, const std::string& deviceName)
    : session(routeLib), deviceName(deviceName) {}

DeviceRouteSession::~DeviceRouteSession() = default;

}  // namespace tamsa::pxie220t
