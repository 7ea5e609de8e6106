/*
 * Hands clearClock to the shared stop sequence as its clearing step.
 */
#include "pxi410/ClockSession.h"

namespace tamsa::pxi410 {

ClockSession::~ClockSession() { stopIgnoringFailures(); }

void ClockSession::stop() { stopOutput(&TerminalInterface::clearClock); }

}  // namespace tamsa::pxi410
