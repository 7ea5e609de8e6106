/*
 * Stops scheduled events by giving the inherited stop sequence this kind's clear call.
 */
#include "pxi410/FutureTimeEventSession.h"

namespace tamsa::pxi410 {

FutureTimeEventSession::~FutureTimeEventSession() { stopIgnoringFailures(); }

void FutureTimeEventSession::stop() { stopOutput(&TerminalInterface::clearFutureTimeEvents); }

}  // namespace tamsa::pxi410
