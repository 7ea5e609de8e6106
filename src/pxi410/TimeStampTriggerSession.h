#pragma once

// Trigger time stamping on an input terminal. It holds no route; its stop
// disables the time stamping.
//
// A terminal has at most one time-stamping use in the process, however
// it is spelt and whichever session asks: a second enabling would re-arm
// the input and drop the stamps the first use is waiting for. The use
// claims the terminal's proxy, which the terminal cache shares among all
// names and sessions, before it touches the input, and gives the claim up
// once its time stamping is off or it goes.

#include "pxi410/TerminalSession.h"

namespace tamsa::pxi410 {

class TimeStampTriggerSession : public TerminalSession {
public:
    TimeStampTriggerSession() = default;
    // Disables active time stamping, dropping a failure, gives up the
    // claim, then releases the terminal.
    ~TimeStampTriggerSession() override;

    // Claims `terminal` (set before) for this use; false, with nothing
    // changed, while another use holds it.
    bool claimTerminal();
    void stop() override;

private:
    void releaseClaim() noexcept;

    bool claimed = false;
};

}  // namespace tamsa::pxi410
