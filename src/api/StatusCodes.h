#pragma once

// The driver's status codes: translation of lower layers' codes into the
// driver's, and the message table behind tamsa_error_message.

#include <cstddef>
#include <cstdint>

#include "tamsa.h"

namespace tamsa {

struct StatusMessage {
    uint32_t code;
    char text[256];
};

inline constexpr std::size_t kStatusMessageCount = 90;
// Descending by the code read as signed; no code twice; no record for 0.
extern const StatusMessage kStatusMessages[kStatusMessageCount];

// Maps the time-synchronisation manager's, the route library's and the
// device-access layer's codes that have a driver equivalent; every other
// code is returned unchanged.
int32_t translateStatusCode(int32_t code) noexcept;

// Writes exactly 256 bytes into message: the text of status and NUL bytes,
// returning 0, or "Unknown status value 0x%08X", returning
// tamsaerr_warn_unknownStatusCode.
ViStatus lookupStatusMessage(ViStatus status, char* message) noexcept;

}  // namespace tamsa
