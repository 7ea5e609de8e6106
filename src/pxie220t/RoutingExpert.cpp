/*
 * Makes and removes trigger, clock and sync-clock routes through the routing library, and reads
 * and writes routing registers through the driver proxy. Connect calls check their arguments,
 * qualify the terminal names with the device and end in calculateImmediateRoute; disconnects end
 * in the library's destroy calls, all on this object's immediate session. Sync-clock routes are
 * also recorded in syncClockRoutes, which the sessions of one module share, so that one session
 * can replace a route another has made. Its mutex guards that record: some methods take it, while
 * the underscored sync-clock route helpers and removeImmediateRoute expect the caller to hold it.
 */
#include "pxie220t/RoutingExpert.h"

#include <exception>
#include <utility>
#include <vector>

#include "pxie220t/DeviceRouteSession.h"
#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/RouteAdditionGuard.h"
#include "pxie220t/RouteRemovalGuard.h"
#include "pxie220t/SyncClockRouteGuard.h"
#include "pxie220t/TerminalSpecifier.h"
#include "pxie220t/iClockGenerationExpert.h"
#include "pxie220t/iExpertManager.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "pxie220t/iTerminalExpert.h"
#include "support/ExitGate.h"
#include "support/LockUntil.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/ThrowingStatus.h"
#include "support/mero/RouteAttributes.h"
#include <tamsa.h>

namespace tamsa::pxie220t {
namespace {

// The one terminal id that isSoftwareTrigger accepts.
constexpr uint32_t kGlobalSoftwareTrigger = 111;
// Choosing this terminal as a sync-clock source brings in the frequency check and privilege 2.
constexpr uint32_t kDds = 123;
// The lifetime every route of the immediate session is asked for with.
constexpr uint32_t kImmediateRouteLifetime = 1;
// The highest frequency allowed, itself included.
constexpr double kMaxDdsSyncClockHz = 200000000.0;
// As the fork's debug line names the lock.
constexpr const char* kSyncClockRoutesLock = "220T sync-clock routes";

// The wildcard of the disconnect calls: in place of a terminal name it stands for every terminal
// at that end.
bool isAllConnected(const std::string& terminal) { return terminalEqualsIgnoringCase(terminal, "AllConnected"); }

// A clock route to the bare name PXI_Clk10 ends on the module's input of
// that clock; a reference with a device part is taken as written.
std::string clockDestination(const char* destination) {
    // Connecting and disconnecting both go through this mapping, so a route made to PXI_Clk10 is
    // looked for under the same name when it is removed.
    return terminalEqualsIgnoringCase(destination, "PXI_Clk10") ? "PXI_Clk10_In" : destination;
}

// One remote call under one privilege, released after the call's status
// has been judged.
template <class Call>
auto underPrivilege(iPrivilegeExpert* privileges, uint32_t privilege, Call&& call) {
    return withPrivileges(privileges, {privilege}, [&] {
        qxerr::ThrowingKoreStatus status;
        return call(status);
    });
}

}  // namespace

// The record of sync-clock routes is looked up by device name, which is how experts on the same
// module come to share it. The immediate session is an optional so that the destructor can end it
// at a chosen moment, while the lock is still held.
RoutingExpert::RoutingExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* expertManager,
                             qxmeroapi::dynlib::MeroLibInterface* routeLib, const std::string& deviceName)
    : proxy(proxy),
      expertManager(expertManager),
      routeLib(routeLib),
      immediateSession(std::in_place, routeLib),
      deviceName(deviceName),
      syncClockRoutes(ModuleSyncClockRoutes::of(deviceName)) {}

RoutingExpert::~RoutingExpert() {
    // Uses the lock that holdSyncClockRoutesForEnd has taken, if there is one; locking the same
    // mutex again would hang. Otherwise it waits here without a time limit.
    const std::unique_lock<std::mutex> lock = heldForEnd.owns_lock() ? std::move(heldForEnd) : lockSyncClockRoutes();
    // Entries point back to their maker. One left behind would have another session call through a
    // pointer to this destroyed object.
    std::erase_if(syncClockRoutes.routes, [&](const auto& entry) { return entry.second.maker == this; });
    // Ended while the lock is held, so no other session sees the record without these routes
    // before the session that held them is gone.
    immediateSession.reset();
}

// Takes the lock for the destructor ahead of time, waiting no longer than the given moment. On
// false nothing is held, and the destructor will wait for the lock itself. After true, the
// destructor must run on the same thread, since a std::mutex has to be unlocked by the thread that
// locked it, and nothing that takes this lock may be called in between.
bool RoutingExpert::holdSyncClockRoutesForEnd(std::chrono::steady_clock::time_point until) noexcept {
    if (!qxdynlib::lockUntil(syncClockRoutes.mutex, until)) {
        qxdynlib::ExitGate::wentWithout(kSyncClockRoutesLock);
        return false;
    }
    // lockUntil has already locked the mutex; the lock object only takes over the duty to release
    // it.
    heldForEnd = std::unique_lock<std::mutex>(syncClockRoutes.mutex, std::adopt_lock);
    return true;
}

// Asked of the manager at each use; this expert keeps no pointer of its own.
iTerminalExpert* RoutingExpert::terminals() const { return expertManager->getTerminalExpert(); }

iPrivilegeExpert* RoutingExpert::privileges() const { return expertManager->getPrivilegeExpert(); }

// False both for a name the catalogue does not know and for another terminal's name. The callers
// rule out a null source first.
bool RoutingExpert::isSoftwareTrigger(const char* source) const {
    uint32_t id = 0;
    return terminals()->GetTerminalIdFromName(source, id) && id == kGlobalSoftwareTrigger;
}

// The common end of all connect calls: build fills in the constraints, then the library works out
// the route on the immediate session. Both names must already be full names.
template <class Build>
void RoutingExpert::calculateImmediateRoute(const std::string& source, const std::string& destination,
                                            Build&& build) {
    // Declared first, so the object goes after the calculation's status has
    // been judged, on every path.
    tamsa::mero::RouteAttributes attributes(routeLib);
    // If build throws, the library has not been asked yet and no route is made.
    build(attributes);
    qxerr::ThrowingStatus status;
    routeLib->calculateRoute(immediateSession->handle, source.c_str(), destination.c_str(), attributes.handle,
                             &status);
}

// The caller owns the returned session. It is separate from the immediate session, and this expert
// keeps no record of it.
std::unique_ptr<DeviceRouteSession> RoutingExpert::CreateRouteSession() {
    return std::make_unique<DeviceRouteSession>(routeLib, deviceName);
}

// ---------------------------------------------------------------- routes

void RoutingExpert::_ValidateTrigRouteParameters(const char* source, const char* destination, int32_t invert,
                                                 int32_t updateEdge) {
    if (source == nullptr || destination == nullptr)
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "_ValidateTrigRouteParameters").raise();
    // Read as unsigned, so negative values are out of range as well.
    if (static_cast<uint32_t>(invert) > 1)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ValidateTrigRouteParameters").raise();
    // -1, for instance, becomes 4294967295 and is refused.
    if (static_cast<uint32_t>(updateEdge) > 1)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ValidateTrigRouteParameters").raise();
}

void RoutingExpert::ConnectTrigTerminals(const char* source, const char* destination, const char* syncClock,
                                         int32_t invert, int32_t updateEdge) {
    _ValidateTrigRouteParameters(source, destination, invert, updateEdge);
    // A missing sync clock is passed as the empty string, which stands for an asynchronous route.
    _ConnectTrigTerminalsCore(source, destination, syncClock != nullptr ? syncClock : "", invert, updateEdge);
}

// Checks the ends against the catalogue and then asks for the route. Null pointers and the ranges
// of invert and updateEdge are the business of _ValidateTrigRouteParameters, which the callers run
// first.
void RoutingExpert::_ConnectTrigTerminalsCore(const std::string& source, const std::string& destination,
                                              const std::string& syncClock, int32_t invert, int32_t updateEdge) {
    const TerminalSpecifier from(source, deviceName);
    const TerminalSpecifier to(destination, deviceName);
    // At least one end has to be on this module; a route between two other devices is not made
    // here.
    if (!from.isLocal && !to.isLocal)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ConnectTrigTerminalsCore").raise();
    // An empty name and SyncClkAsync in any case both mean asynchronous. Any other word is taken
    // for a sync clock and has to be one the catalogue knows.
    const bool synchronised = !syncClock.empty() && !terminalEqualsIgnoringCase(syncClock, "SyncClkAsync");
    iTerminalExpert* catalogue = terminals();
    // A remote end is the other module's business: it is passed unchecked.
    if (from.isLocal) {
        if (!catalogue->IsSourceTerminalName(from.terminal))
            TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", "_ConnectTrigTerminalsCore").raise();
        // Some sources can only be routed asynchronously; the same source without a sync clock is
        // accepted.
        if (synchronised && catalogue->IsAsyncOnlySourceName(from.terminal))
            TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ConnectTrigTerminalsCore").raise();
    }
    if (to.isLocal) {
        if (!catalogue->IsDestinationTerminalName(to.terminal))
            TAMSA_RAISE(tamsaerr_destTerminalInvalid).add("func", "_ConnectTrigTerminalsCore").raise();
        if (synchronised && !catalogue->IsSyncClockTerminalName(syncClock))
            TAMSA_RAISE(tamsaerr_syncClkInvalid).add("func", "_ConnectTrigTerminalsCore").raise();
    } else if (synchronised) {
        // The sync clock is this module's: a synchronised route ends here.
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ConnectTrigTerminalsCore").raise();
    }
    // Compared as full names in lower case, so spellings that differ only in case count as the
    // same terminal.
    if (from.fullNameLower == to.fullNameLower)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ConnectTrigTerminalsCore").raise();

    calculateImmediateRoute(from.fullName, to.fullName, [&](tamsa::mero::RouteAttributes& attributes) {
        attributes.setLifetime(kImmediateRouteLifetime);
        attributes.setBoolConstraint("inversionNeeded", invert != 0);
        attributes.setOptionalStringModifier("EdgePreference", "PreferTrigger");
        // An asynchronous route has no edge to update on.
        if (!synchronised) return;
        attributes.setDestinationRequiredStringModifier("SyncClk", syncClock.c_str());
        // 1 asks for the falling edge. For 0 no edge is stated, which leaves the choice to the
        // routing library.
        if (updateEdge == 1) {
            attributes.setDestinationRequiredStringModifier("SyncEdge", "Falling");
        } else if (updateEdge != 0) {
            TAMSA_RAISE(tamsaerr_invParameter).add("func", "_ConnectTrigTerminalsCore").raise();
        }
    });
}

void RoutingExpert::ConnectClkTerminals(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr)
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "ConnectClkTerminals").raise();
    // Clock routes test no terminal class: any catalogue name may be an end.
    const TerminalSpecifier from(source, deviceName);
    const TerminalSpecifier to(clockDestination(destination), deviceName);
    // Tested after the mapping above: PXI_Clk10 to PXI_Clk10 passes as a route to PXI_Clk10_In,
    // while PXI_Clk10_In to PXI_Clk10 is refused.
    if (from.fullNameLower == to.fullNameLower)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "ConnectClkTerminals").raise();
    calculateImmediateRoute(from.fullName, to.fullName, [](tamsa::mero::RouteAttributes& attributes) {
        attributes.setLifetime(kImmediateRouteLifetime);
        attributes.setOptionalStringModifier("EdgePreference", "PreferClock");
    });
}

// Either end may be AllConnected. Unlike connecting, this asks for no terminal class and does not
// require that one end be local.
void RoutingExpert::DisconnectTrigTerminals(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr)
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "DisconnectTrigTerminals").raise();
    disconnect(source, destination);
}

void RoutingExpert::DisconnectClkTerminals(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr)
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "DisconnectClkTerminals").raise();
    // The wildcard word passes through the mapping unchanged.
    disconnect(source, clockDestination(destination));
}

void RoutingExpert::disconnect(const std::string& source, const std::string& destination) {
    if (isAllConnected(source) || isAllConnected(destination)) {
        // Has to happen before the lock below, because _DisconnectTerminalsCore locks the same
        // mutex and it is not recursive.
        _DisconnectTerminalsCore(source, destination);
        return;
    }
    // The pair may be a sync-clock route, so the route and its entry in the shared record must go
    // under one lock.
    const std::lock_guard<std::mutex> lock(syncClockRoutes.mutex);
    removeImmediateRoute(source, destination);
}

// Removes one route between two named terminals and drops its entry, if it has one. The caller
// holds the mutex of the record.
void RoutingExpert::removeImmediateRoute(const std::string& source, const std::string& destination) {
    const TerminalSpecifier from(source, deviceName);
    const TerminalSpecifier to(destination, deviceName);
    {
        // The status is judged at the end of this block. A failed removal therefore throws before
        // the entry is forgotten, and the record still lists the route.
        qxerr::ThrowingStatus status;
        routeLib->destroyImmediateRoute(immediateSession->handle, from.fullName.c_str(), to.fullName.c_str(),
                                        &status);
    }
    forgetSyncClockRoutes([&](const TerminalSpecifier& routed, const TerminalSpecifier& terminal) {
        return routed.fullNameLower == from.fullNameLower && terminal.fullNameLower == to.fullNameLower;
    });
}

// Serves the wildcard in its three forms: both ends clears the whole device, a wildcard source
// clears what leads to the destination, and a wildcard destination clears what leaves the source.
// With no wildcard it does nothing, as that case belongs to removeImmediateRoute.
void RoutingExpert::_DisconnectTerminalsCore(const std::string& source, const std::string& destination) {
    const bool everySource = isAllConnected(source);
    const bool everyDestination = isAllConnected(destination);
    if (!everySource && !everyDestination) return;
    // The other end is taken as written: no catalogue or locality check.
    const TerminalSpecifier from(source, deviceName);
    // One of these two may be built from the wildcard word itself; the branches below pass on only
    // the end that was really named.
    const TerminalSpecifier to(destination, deviceName);
    const std::lock_guard<std::mutex> lock(syncClockRoutes.mutex);
    {
        qxerr::ThrowingStatus status;
        if (everySource && everyDestination) {
            routeLib->destroyImmediateRoutesOnDevice(immediateSession->handle, deviceName.c_str(), &status);
        } else if (everySource) {
            routeLib->destroyImmediateRoutesToDest(immediateSession->handle, to.fullName.c_str(), &status);
        } else {
            routeLib->destroyImmediateRoutesFromSource(immediateSession->handle, from.fullName.c_str(), &status);
        }
    }
    // Routes of this session that drive the sync clocks may be among those
    // removed.
    forgetSyncClockRoutes([&](const TerminalSpecifier& routed, const TerminalSpecifier& terminal) {
        // The same three cases as above, applied to the record. With AllConnected as the source,
        // an entry goes when its destination is the named one, whatever its source is.
        if (everySource && everyDestination) return routed.isLocal || terminal.isLocal;
        if (everySource) return terminal.fullNameLower == to.fullNameLower;
        return routed.fullNameLower == from.fullNameLower;
    });
}

void RoutingExpert::ConnectSWTrigToTerminal(const char* source, const char* destination, const char* syncClock,
                                            int32_t invert, int32_t updateEdge, double delay) {
    // Also rules out a null source before isSoftwareTrigger looks it up.
    _ValidateTrigRouteParameters(source, destination, invert, updateEdge);
    // Only the exact spelling asks for the full-speed sync clock; in another
    // case the word keeps the route asynchronous.
    std::string clock = syncClock != nullptr ? syncClock : "";
    if (clock == "SyncClkAsync") clock = "SyncClkFullSpeed";
    // No delay can be programmed; NaN is not 0 either.
    if (!(delay == 0.0)) TAMSA_RAISE(tamsaerr_invParameter).add("func", "ConnectSWTrigToTerminal").raise();
    if (!isSoftwareTrigger(source))
        TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", "ConnectSWTrigToTerminal").raise();
    // The remaining checks, of the destination and of the sync clock, are made there.
    _ConnectTrigTerminalsCore(source, destination, clock, invert, updateEdge);
}

// Does not test that the source is the software trigger, so it removes whatever
// DisconnectTrigTerminals would, wildcards included.
void RoutingExpert::DisconnectSWTrigFromTerminal(const char* source, const char* destination) {
    DisconnectTrigTerminals(source, destination);
}

void RoutingExpert::SendSoftwareTrigger(const char* source) {
    if (source == nullptr) TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "SendSoftwareTrigger").raise();
    // The name is only checked; the driver call below takes no terminal.
    if (!isSoftwareTrigger(source))
        TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", "SendSoftwareTrigger").raise();
    qxerr::ThrowingKoreStatus status;
    proxy->sendSoftwareTrigger(status);
}

// ---------------------------------------------------------------- sync clocks

std::string RoutingExpert::GetFrontSyncClockSource() { return _GetSyncClockSource(0); }

// Index 0 selects the front sync clock and 1 the rear one, in the register calls and in the lookup
// of the terminal name alike.
void RoutingExpert::SetFrontSyncClockSource(const char* source) { _SetSyncClockSource(0, source); }

std::string RoutingExpert::GetRearSyncClockSource() { return _GetSyncClockSource(1); }

void RoutingExpert::SetRearSyncClockSource(const char* source) { _SetSyncClockSource(1, source); }

// Zero is refused and exactly 200 MHz accepted. NaN fails both comparisons and is refused too.
bool RoutingExpert::IsValidDdsSyncClockFrequency(double frequencyHz) {
    return frequencyHz > 0.0 && frequencyHz <= kMaxDdsSyncClockHz;
}

// The privilege covers the register read only; the id is turned into a name after it has been
// released.
std::string RoutingExpert::_GetSyncClockSource(uint32_t which) {
    const uint32_t id =
        underPrivilege(privileges(), 0, [&](auto& status) { return proxy->getSyncClockSource(which, status); });
    return terminals()->GetTerminalNameFromId(id);
}

// Changes the register and the route that feeds the sync-clock terminal as one step: check the
// source, take the privileges and the lock, remove the old route, make the new one, write the
// register. A failure on the way throws, and the guards then try to restore the routes.
void RoutingExpert::_SetSyncClockSource(uint32_t which, const char* source) {
    iTerminalExpert* catalogue = terminals();
    uint32_t id = 0;
    // The order matters: the name must not be null for the lookup, and id means something only
    // once the lookup has succeeded.
    if (source == nullptr || !catalogue->GetTerminalIdFromName(source, id) || !catalogue->IsClockSourceTerminal(id))
        TAMSA_RAISE(tamsaerr_srcTerminalInvalid).add("func", "_SetSyncClockSource").raise();
    // For the DDS, privilege 2 is held as well, from the frequency check through to the register
    // write.
    std::vector<uint32_t> held{0, 1};
    if (id == kDds) held.push_back(2);
    // The privileges come first and the mutex second. Code that waits for one of these privileges
    // while holding the mutex would reverse the order and could deadlock with this method.
    withPrivileges(privileges(), std::move(held), [&] {
        if (id == kDds) {
            const double frequencyHz = expertManager->getClockGenerationExpert()->GetClockGenerationFrequencyHz();
            // Refused before anything is changed: with the clock generation at 250 MHz, the old
            // source stays in place.
            if (!IsValidDdsSyncClockFrequency(frequencyHz))
                TAMSA_RAISE(tamsaerr_ddsSyncClkComboInvalid).add("func", "_SetSyncClockSource").raise();
        }
        // Another session of the module may neither change the register
        // nor the routes until this change is done, also its undo.
        const std::lock_guard<std::mutex> lock(syncClockRoutes.mutex);
        // Takes privilege 0 once more; the driver grants the nesting.
        const std::string current = _GetSyncClockSource(which);
        const std::string syncClockTerminal =
            catalogue->GetSyncClockSourceTerminalName(static_cast<int32_t>(which));
        // The route to replace is the one that feeds the terminal, whatever
        // the register says: a reset puts the register back to its power-on
        // source, which no route drives.
        const std::optional<ModuleSyncClockRoutes::Route> driver = syncClockRoute(syncClockTerminal);
        // With no recorded route there is nothing to disagree with, and the register alone decides
        // whether there is work to do.
        const bool routeAgrees = !driver || TerminalSpecifier(driver->source, deviceName).fullNameLower ==
                                                TerminalSpecifier(source, deviceName).fullNameLower;
        // Both must match to skip the change. Say a reset has put the register back to A while a
        // route from B still feeds the terminal: asking for A goes on because of the route, and
        // asking for B goes on because of the register.
        if (routeAgrees && terminalEqualsIgnoringCase(current, source)) return;
        // Each guard undoes its step unless the register write succeeds, the
        // new route first; the old route can only be made again once the new
        // one no longer holds the sync-clock terminal. The old route is
        // removed, and made again, on the session that made it.
        std::optional<RouteRemovalGuard> removal;
        // driver is a copy of the entry, so its source name stays valid while the removal erases
        // that entry.
        if (driver) removal.emplace(*driver->maker, driver->source, syncClockTerminal);
        // If this throws, the destructor of removal makes the old route again. On success the
        // record names this expert as the route's maker.
        RouteAdditionGuard addition(*this, source, syncClockTerminal);
        {
            // The block makes the status judge the write before the dismissals: a driver error
            // throws while both guards are still armed.
            qxerr::ThrowingKoreStatus status;
            proxy->setSyncClockSource(which, id, status);
        }
        addition.dismiss();
        if (removal) removal->dismiss();
    });
}

// The form of the removal that the guards undo or redo with. The mutex is already held by then, so
// it must not be taken here.
void RoutingExpert::_DisconnectSyncClockRoute(const std::string& source, const std::string& destination) {
    removeImmediateRoute(source, destination);
}

// Makes a sync-clock route and records it. It is called with the mutex held, from the guards, and
// tests no terminal class, since its caller has checked the source and taken the terminal's name
// from the catalogue.
void RoutingExpert::_ConnectSyncClockRoute(const std::string& source, const std::string& destination) {
    const TerminalSpecifier from(source, deviceName);
    const TerminalSpecifier to(destination, deviceName);
    calculateImmediateRoute(from.fullName, to.fullName, [](tamsa::mero::RouteAttributes& attributes) {
        attributes.setLifetime(kImmediateRouteLifetime);
        attributes.setBoolConstraint("inversionNeeded", false);
    });
    // Reached only when the library has accepted the route. The key is the destination's full name
    // in lower case, so a terminal has at most one entry and a newer route replaces the older one.
    syncClockRoutes.routes.insert_or_assign(to.fullNameLower, ModuleSyncClockRoutes::Route{this, source, destination});
}

// Gives the caller the lock to hold across calls that do not take it themselves, such as
// _DisconnectSyncClockRoutes.
std::unique_lock<std::mutex> RoutingExpert::lockSyncClockRoutes() {
    return std::unique_lock<std::mutex>(syncClockRoutes.mutex);
}

// Removes every recorded sync-clock route of the module, also those other sessions made. One
// failure does not stop the rest: the first is kept and thrown at the end, later ones go to
// dropSyncClockRouteFailure. A route that could not be removed stays in the record. The caller
// holds the mutex.
void RoutingExpert::_DisconnectSyncClockRoutes() {
    // A copy: each removal forgets its route.
    const auto routes = syncClockRoutes.routes;
    std::exception_ptr first;
    for (const auto& [terminal, route] : routes) {
        try {
            // Goes through the maker because the route lives on the maker's immediate session, and
            // because only the maker's call drops the entry.
            route.maker->_DisconnectSyncClockRoute(route.source, route.destination);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            } else {
                dropSyncClockRouteFailure("removing", route.source, route.destination, std::current_exception());
            }
        }
    }
    if (first) std::rethrow_exception(first);
}

// Looks up the route that feeds a sync-clock terminal, ignoring case, and returns a copy that
// outlives the entry. The caller holds the mutex.
std::optional<ModuleSyncClockRoutes::Route> RoutingExpert::syncClockRoute(const std::string& syncClockTerminal) const {
    const auto found =
        syncClockRoutes.routes.find(TerminalSpecifier(syncClockTerminal, deviceName).fullNameLower);
    if (found == syncClockRoutes.routes.end()) return std::nullopt;
    return found->second;
}

// Drops the entries of this session for which removed returns true, given the specifiers of the
// entry's source and destination. The caller holds the mutex.
template <class Removed>
void RoutingExpert::forgetSyncClockRoutes(Removed&& removed) {
    // The other sessions' routes were not on this session's immediate one.
    std::erase_if(syncClockRoutes.routes, [&](const auto& entry) {
        return entry.second.maker == this && removed(TerminalSpecifier(entry.second.source, deviceName),
                                                     TerminalSpecifier(entry.second.destination, deviceName));
    });
}

// ---------------------------------------------------------------- registers

uint32_t RoutingExpert::GetAttribute1150202() {
    // Like its three neighbours below, this is a single register access under privilege 0.
    return underPrivilege(privileges(), 0, [&](auto& status) { return proxy->getAttribute1150202(status); });
}

void RoutingExpert::SetAttribute1150202(uint32_t value) {
    underPrivilege(privileges(), 0, [&](auto& status) { proxy->setAttribute1150202(value, status); });
}

uint32_t RoutingExpert::GetAttribute1150203() {
    return underPrivilege(privileges(), 0, [&](auto& status) { return proxy->getAttribute1150203(status); });
}

void RoutingExpert::SetAttribute1150203(uint32_t value) {
    underPrivilege(privileges(), 0, [&](auto& status) { proxy->setAttribute1150203(value, status); });
}

// Needs no privilege, unlike the registers above; any nonzero answer counts as set.
bool RoutingExpert::GetTerminalFlag(uint32_t terminalId) {
    qxerr::ThrowingKoreStatus status;
    return proxy->getTerminalFlag(terminalId, status) != 0;
}

void RoutingExpert::SetTerminalFlag(uint32_t terminalId, bool flag) {
    qxerr::ThrowingKoreStatus status;
    proxy->setTerminalFlag(terminalId, flag ? 1 : 0, status);
}

void RoutingExpert::SetPxiTrigForResettingCounters(const char* terminal) {
    if (terminal == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "SetPxiTrigForResettingCounters").raise();
    iTerminalExpert* catalogue = terminals();
    uint32_t id = 0;  // the empty name: no counter-reset terminal
    // A name that is not empty must be known and also be allowed as a counter-reset terminal. The
    // lookup comes first because it supplies the id that the second test needs.
    if (*terminal != '\0' && !(catalogue->GetTerminalIdFromName(terminal, id) && catalogue->IsCounterResetTerminal(id)))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "SetPxiTrigForResettingCounters").raise();
    qxerr::ThrowingKoreStatus status;
    proxy->setCounterResetTerminal(id, status);
}

std::string RoutingExpert::GetPxiTrigForResettingCounters() {
    // The inner function ends the status before the id is used, so a driver error is thrown
    // instead of being looked up as a terminal.
    const uint32_t id = [&] {
        qxerr::ThrowingKoreStatus status;
        return proxy->getCounterResetTerminal(status);
    }();
    // Mirrors the setter: id 0 comes back as the empty name without asking the catalogue.
    return id == 0 ? std::string() : terminals()->GetTerminalNameFromId(id);
}

}  // namespace tamsa::pxie220t
