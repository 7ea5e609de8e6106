#pragma once

// The steps of createSession after the test name, each in a source file of
// its own so that the subsystem behind it provides it.

#include <memory>

namespace tamsa {

class Session;

// "system" and valid "sync://" names: the time-reference session; NULL for
// any other name.
std::unique_ptr<Session> createServiceSession(const char* resourceName);

// Aliases and PXI instrument descriptors of the device configuration: the
// session of the matched device; throws when no device matches.
std::unique_ptr<Session> createDeviceSession(const char* resourceName);

}  // namespace tamsa
