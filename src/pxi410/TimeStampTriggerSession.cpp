#include "pxi410/TimeStampTriggerSession.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "support/LockUntil.h"
#include "support/ProcessFork.h"

namespace tamsa::pxi410 {

namespace {

// The proxies of the process whose time stamping a use holds. A claimed
// proxy lives as long as its claim, since the claiming use holds it, so
// its address names one terminal for that long. The mutex comes last in
// every lock order: nothing else is locked while it is held. Never
// destroyed, so that sessions opened during exit still find it.
struct Claims {
    std::mutex mutex;
    std::unordered_set<const TerminalInterface*> terminals;
};

Claims& claims = *new Claims();

// Held across a fork. Where the fork could not take it, the set may be
// midway: the child starts with none.
[[maybe_unused]] const bool heldAcrossForks = qxdynlib::ProcessFork::hold(
    qxdynlib::ProcessFork::Lock::claims410,
    {[](qxdynlib::ProcessFork::Deadline until) {
         return qxdynlib::lockUntil(claims.mutex, until);
     },
     [] { claims.mutex.unlock(); },
     [](bool taken) {
         if (taken) {
             claims.mutex.unlock();
         } else {
             new (&claims) Claims();
         }
     }});

}  // namespace

TimeStampTriggerSession::~TimeStampTriggerSession()
{
    stopIgnoringFailures();
    releaseClaim();
}

bool TimeStampTriggerSession::claimTerminal()
{
    if (!claimed) {
        std::lock_guard<std::mutex> lock(claims.mutex);
        claimed = claims.terminals.insert(terminal.get()).second;
    }
    return claimed;
}

void TimeStampTriggerSession::stop()
{
    // Before the input goes off and the claim with it: from then on the
    // terminal's records may be a later use's.
    readsEnd.end();
    if (active) {
        terminal->disableTriggerTimestamp();
        active = false;
    }
    // A reader may keep this sub-session a while yet; the terminal is free
    // for a new use from now on.
    releaseClaim();
}

bool TimeStampTriggerSession::read(uint64_t count, TriggerTimestampRecord* records, uint64_t& got, double timeout)
{
    return terminal->readTriggerTimestampOfUse(count, records, got, timeout, readsEnd);
}

void TimeStampTriggerSession::releaseClaim() noexcept
{
    if (claimed) {
        std::lock_guard<std::mutex> lock(claims.mutex);
        claims.terminals.erase(terminal.get());
        claimed = false;
    }
}

}  // namespace tamsa::pxi410
