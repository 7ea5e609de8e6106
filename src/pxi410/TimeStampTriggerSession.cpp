#include "pxi410/TimeStampTriggerSession.h"

namespace tamsa::pxi410 {

TimeStampTriggerSession::~TimeStampTriggerSession() { stopIgnoringFailures(); }

void TimeStampTriggerSession::stop()
{
    if (!active) {
        return;
    }
    terminal->disableTriggerTimestamp();
    active = false;
}

}  // namespace tamsa::pxi410
