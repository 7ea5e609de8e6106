#pragma once

// Trigger time stamping on an input terminal. It holds no route; its stop
// disables the time stamping.

#include "pxi410/TerminalSession.h"

namespace tamsa::pxi410 {

class TimeStampTriggerSession : public TerminalSession {
public:
    TimeStampTriggerSession() = default;
    // Disables active time stamping, dropping a failure, then releases the
    // terminal.
    ~TimeStampTriggerSession() override;

    void stop() override;
};

}  // namespace tamsa::pxi410
