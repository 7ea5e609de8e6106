#pragma once

// Future time events scheduled on an output terminal. The stop sequence clears it
// (clearFutureTimeEvents), writes a level-0 event at time 0, waits 10 ms and disables
// the output.

#include "pxi410/TerminalSession.h"

namespace tamsa::pxi410 {

class FutureTimeEventSession : public TerminalSession {
public:
    FutureTimeEventSession() = default;
    // Stops an active output, dropping every failure, then releases the
    // route and the terminal.
    ~FutureTimeEventSession() override;

    void stop() override;
};

}  // namespace tamsa::pxi410
