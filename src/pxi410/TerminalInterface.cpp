/*
 * Brackets a plain readTriggerTimestamp with two checks of the use's end; the wait itself is not
 * cut short, and its exceptions pass through.
 */
#include "pxi410/TerminalInterface.h"

#include "pxi410/UseEnd.h"

namespace tamsa::pxi410 {

bool TerminalInterface::readTriggerTimestampOfUse(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                                  double timeout, UseEnd& end)
{
    if (end.hasEnded()) {
        return false;
    }
    readTriggerTimestamp(count, records, read, timeout);
    if (end.hasEnded()) {
        read = 0;
        return false;
    }
    return true;
}

}  // namespace tamsa::pxi410
