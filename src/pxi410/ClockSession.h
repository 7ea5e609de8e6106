#pragma once

// A clock generated on an output terminal. The stop sequence clears it
// (clearClock), writes a level-0 event at time 0, waits 10 ms and disables
// the output.

#include "pxi410/TerminalSession.h"

namespace tamsa::pxi410 {

class ClockSession : public TerminalSession {
public:
    ClockSession() = default;
    // Stops an active output, dropping every failure, then releases the
    // route and the terminal.
    ~ClockSession() override;

    void stop() override;
};

}  // namespace tamsa::pxi410
