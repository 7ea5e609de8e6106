#pragma once

// The steps of createSession after the test name, each in a source file of
// its own so that the back-end behind it provides it.

#include <memory>

namespace qxjsonconfig {
class DeviceEntry;
}  // namespace qxjsonconfig

namespace tamsa {

class Session;

// "system" and valid "sync://" names: the time-reference session; throws
// for a "sync://" name that is not valid; NULL for any other name.
std::unique_ptr<Session> createServiceSession(const char* resourceName);

// Aliases and PXI instrument descriptors of the device configuration: the
// session of the matched device; throws when no device matches.
std::unique_ptr<Session> createDeviceSession(const char* resourceName);

// The session of a configured 410 or 410H timing card that the selection
// file names, and of a configured 220T clock router. The entry is borrowed
// for the call only.
std::unique_ptr<Session> createPxi410DeviceSession(const qxjsonconfig::DeviceEntry& entry);
std::unique_ptr<Session> createPxie220tDeviceSession(const qxjsonconfig::DeviceEntry& entry);

}  // namespace tamsa
