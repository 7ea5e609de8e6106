// Routing trigger and clock signals of the 410 session between its own
// terminals and those of other devices: immediate routes of the immediate
// route session, asked for and removed by full terminal name.
#include <boost/algorithm/string/predicate.hpp>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalNames.h"
#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/mero/RouteAttributes.h"

namespace tamsa {

namespace {

using SharedLock = std::shared_lock<pxi410::WriterPreferringSharedMutex>;

constexpr uint32_t kRouteLifetime = 1;
const char* const kInversionNeeded = "inversionNeeded";
const char* const kSyncClockModifier = "ZOVa410(V)/SyncClk";
const char* const kSyncClkFullSpeed = "SyncClkFullSpeed";
const char* const kAllConnected = "AllConnected";

// Ignores case but compares the whole name: "allconnected" matches kAllConnected,
// "/Dev1/AllConnected" does not.
bool sameName(const std::string& name, const char* other) { return boost::algorithm::iequals(name, other); }

// The immediate route between the two full names, with the attributes
// made for it; they are destroyed on every path.
void calculateImmediateRoute(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t immediate, const std::string& src,
                             const std::string& dest, const mero::RouteAttributes& attributes)
{
    // The id that calculateRoute returns is dropped: removal names the two ends again, so the
    // session has nothing to keep for an immediate route.
    qxerr::ThrowingStatus status;
    lib->calculateRoute(immediate, src.c_str(), dest.c_str(), attributes.handle, &status);
}

}  // namespace

// Settles both full names, then the synchronising clock, and asks for the route only when every
// check has passed, so a refused call leaves no route behind. The shared lock is held until the
// library has answered.
void Pxi410Session::connectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal,
                                         ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge)
{
    static const char* const func = "connectTrigTerminals";
    SharedLock lock(sessionLock);
    const std::string src = getFullTerminalName(pxi410::terminalName(srcTerminal));
    const std::string dest = getFullTerminalName(pxi410::terminalName(destTerminal));
    const bool srcHere = isTerminalOnThisDevice(src);
    // One end on this device is enough, so a route may enter or leave the board; only a pair
    // entirely elsewhere is refused.
    if (!srcHere && !isTerminalOnThisDevice(dest)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    // Byte for byte: PFI0 and /Dev1/PFI0 are one terminal here, pfi0 another.
    if (src == dest) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    mero::RouteAttributes attributes(meroLib);
    attributes.setLifetime(kRouteLifetime);
    // Any non-zero invert asks for inversion; zero is passed on as an explicit false, not left
    // out.
    attributes.setBoolConstraint(kInversionNeeded, invert != 0);
    // NULL counts as the empty name, which is accepted just as "SyncClkAsync" is. A std::string
    // must not be built from a null pointer.
    const std::string clock = syncClock != nullptr ? syncClock : "";
    if (sameName(clock, kSyncClkFullSpeed)) {
        if (srcHere && sameName(getTerminalPart(src), "PXI_Clk10")) {
            TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", func).raise();
        }
        // The update edge is looked at only for the full speed clock; with an empty or
        // asynchronous one, any value passes without effect.
        if (updateEdge != 0) {
            TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", func).raise();
        }
        // With the source elsewhere, the destination is known to be on this device, as the check
        // of both ends has passed.
        if (!srcHere && isBackplaneTriggerTerminal(dest)) {
            TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", func).raise();
        }
        // Only this branch adds the modifier; otherwise the route carries just its lifetime and
        // the inversion constraint.
        attributes.setDestinationRequiredStringModifier(kSyncClockModifier, kSyncClkFullSpeed);
    } else if (!clock.empty() && !sameName(clock, "SyncClkAsync")) {
        TAMSA_RAISE(tamsaerr_syncClkInvalid).add("func", func).raise();
    }
    calculateImmediateRoute(meroLib, routeSessions->immediate.handle, src, dest, attributes);
}

// Follows the trigger connect, but with neither clock nor inversion to choose, so the lifetime is
// the only attribute set.
void Pxi410Session::connectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal)
{
    SharedLock lock(sessionLock);
    const std::string src = getFullTerminalName(pxi410::terminalName(srcTerminal));
    const std::string dest = getFullTerminalName(pxi410::terminalName(destTerminal));
    if (!isTerminalOnThisDevice(src) && !isTerminalOnThisDevice(dest)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "connectClkTerminals").raise();
    }
    // Equal ends are the route library's to judge.
    mero::RouteAttributes attributes(meroLib);
    attributes.setLifetime(kRouteLifetime);
    calculateImmediateRoute(meroLib, routeSessions->immediate.handle, src, dest, attributes);
}

void Pxi410Session::disconnectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal)
{
    // A NULL name fails as it does for the connects, before anything is read.
    const std::string src = pxi410::terminalName(srcTerminal);
    const std::string dest = pxi410::terminalName(destTerminal);
    SharedLock lock(sessionLock);
    // Tested on the names as given, before they are expanded, since the keyword stands for a set
    // of routes and not for a terminal. One such end is enough to take this path.
    if (sameName(src, kAllConnected) || sameName(dest, kAllConnected)) {
        disconnectAllConnected(src, dest);
        return;
    }
    qxerr::ThrowingStatus status;
    meroLib->destroyImmediateRoute(routeSessions->immediate.handle, getFullTerminalName(src).c_str(),
                                   getFullTerminalName(dest).c_str(), &status);
}

// Takes no lock itself: disconnectTrigTerminals locks, and a second shared lock on the same thread
// could block behind a waiting writer.
void Pxi410Session::disconnectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal)
{
    std::string dest = pxi410::terminalName(destTerminal);
    // Only the bare name: /Dev1/PXI_Clk10 goes on as it is.
    if (sameName(dest, "PXI_Clk10")) {
        // So "pxi_clk10" also becomes "PXI_Clk10_In". The source name is never replaced.
        dest = "PXI_Clk10_In";
    }
    disconnectTrigTerminals(srcTerminal, dest.c_str());
}

// Runs under the caller's shared lock and expects at least one name to be the keyword; with
// neither, it does nothing.
void Pxi410Session::disconnectAllConnected(const std::string& srcTerminal, const std::string& destTerminal)
{
    const bool allSources = sameName(srcTerminal, kAllConnected);
    const bool allDestinations = sameName(destTerminal, kAllConnected);
    const uint64_t immediate = routeSessions->immediate.handle;
    qxerr::ThrowingStatus status;
    // Both must be tested first: otherwise the keyword itself would be expanded as the source
    // terminal in the next branch.
    if (allSources && allDestinations) {
        meroLib->destroyImmediateRoutesOnDevice(immediate, deviceInfo.alias.c_str(), &status);
    } else if (allDestinations) {
        meroLib->destroyImmediateRoutesFromSource(immediate, getFullTerminalName(srcTerminal).c_str(), &status);
    } else if (allSources) {
        meroLib->destroyImmediateRoutesToDest(immediate, getFullTerminalName(destTerminal).c_str(), &status);
    }
}

}  // namespace tamsa
