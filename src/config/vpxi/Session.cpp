/*
 * Opens a session and uses its handle to reach chassis and devices, which come back as wrappers
 * owning their own handles.
 */
#include "config/vpxi/Session.h"

namespace qxvpxi {

// The open runs before Item is constructed, so a failure throws with no handle to close.
Session::Session(VPXILibrary* library, uint32_t version)
    : Item(library, call(library, &VPXILibrary::openPXISession, version)) {}

Device Session::openDeviceByAddress(const PxiDeviceAddress& address) {
  return Device(library(), call(library(), &VPXILibrary::openDeviceByAddr, handle(), &address));
}

Chassis Session::openChassisByNumber(uint32_t number) {
  return Chassis(library(), call(library(), &VPXILibrary::openChassisByNumber, handle(), number));
}

std::vector<Chassis> Session::getChassis() { return listItems<Chassis>(QXVPXI_CONTAINER_CHASSIS); }

uint32_t Session::getU32(uint32_t id) { return getU32Attribute(id); }

std::string Session::getString(uint32_t id) { return getStringAttribute(id); }

uint32_t Session::waitForInvalidation(uint32_t value) {
  return call(library(), &VPXILibrary::waitForSessionInvalidation, handle(), value);
}

// Bypasses call(), which would append a status argument that this entry point does not take.
void Session::cancelWaitForInvalidation() { library()->cancelWaitForInvalidation(handle()); }

}  // namespace qxvpxi
