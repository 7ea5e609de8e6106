#pragma once

// Turns the resource name given to tamsa_init into a new session. In order:
// the print-only test session ("SyncTestInternal___", case-folded), the
// time-reference service ("system" and "sync://" names), then the devices of
// the device configuration (aliases and PXI instrument descriptors).

#include <memory>

namespace tamsa {

class Session;

// The caller owns the result; failures are thrown.
std::unique_ptr<Session> createSession(const char* resourceName);

// The failure of a name that no step accepts: tamsaerr_deviceNotFound.
[[noreturn]] void raiseUnknownResourceName(const char* resourceName);

}  // namespace tamsa
