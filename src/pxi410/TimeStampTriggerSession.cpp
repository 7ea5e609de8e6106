#include "pxi410/TimeStampTriggerSession.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "support/ExitGate.h"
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

// The proxies whose claims the exit left, for they name their terminals
// for as long as they are claimed. Only the exit's thread keeps one.
std::vector<std::shared_ptr<TerminalInterface>>& keptClaimed = *new std::vector<std::shared_ptr<TerminalInterface>>();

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

// The exit takes the lock by its deadline; where another thread held it
// until then, the claim stays, and with it the proxy it names.
void TimeStampTriggerSession::releaseClaim() noexcept
{
    if (!claimed) {
        return;
    }
    claimed = false;
    if (!qxdynlib::lockUntil(claims.mutex, qxdynlib::ExitGate::lockDeadline())) {
        qxdynlib::ExitGate::wentWithout("410 claims");
        try {
            keptClaimed.push_back(terminal);
        } catch (...) {
            // Without room the proxy goes, and its address may name a later
            // one: the claim it leaves is no worse than the lock held for
            // good.
        }
        return;
    }
    const std::lock_guard<std::mutex> lock(claims.mutex, std::adopt_lock);
    claims.terminals.erase(terminal.get());
}

std::mutex& TimeStampTriggerSession::claimsMutex() noexcept { return claims.mutex; }

}  // namespace tamsa::pxi410
