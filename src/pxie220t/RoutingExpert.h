#pragma once

// Signal routing of one 220T module: trigger routes (asynchronous or
// synchronised to a sync clock, optionally inverted), clock routes, the
// software trigger and its routes, removal singly or by the "AllConnected"
// wildcard; and the sources of the front and rear sync clocks, the
// counter-reset terminal, two routing registers and the per-PFI flags.
//
// Routes are not programmed here: each request is checked against the
// terminal catalogue and then handed to the route-management library as an
// immediate route between two full references ("/" device "/" terminal, in
// the case the caller wrote), with route attributes that carry its rules.
// Every check runs before the first route-library call, so a rejected
// request changes nothing. The module's registers are reached through the
// register proxy, under the device-side privileges each operation names.
//
// The session serialises the expert's calls (all but the software
// trigger). The routes to the sync-clock terminals are the module's, shared
// by every session of it in the process under the lock of their record.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pxie220t/ModuleSyncClockRoutes.h"
#include "pxie220t/iRoutingExpert.h"
#include "support/mero/ImmediateSession.h"
#include "support/mero/MeroLibInterface.h"

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa::pxie220t {

class DeviceRouteSession;
class TerminalSpecifier;
class iExpertManager;
class iTerminalExpert;
class iPrivilegeExpert;

class RoutingExpert : public iRoutingExpert {
public:
    // proxy, expertManager and routeLib are not owned and outlive the expert;
    // deviceName is the module's alias. Opens the module's immediate route
    // session; when the library refuses, its status is thrown.
    RoutingExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* expertManager,
                  qxmeroapi::dynlib::MeroLibInterface* routeLib, const std::string& deviceName);
    RoutingExpert(const RoutingExpert&) = delete;
    RoutingExpert& operator=(const RoutingExpert&) = delete;
    // Ends the immediate route session, and with it the sync-clock routes
    // the expert made, which the module forgets; the library must still be
    // loaded.
    ~RoutingExpert() override;
    // Takes the sync-clock routes' lock by `until` for the destructor, which
    // then takes it no more; false where another session's call held it
    // until then (noted for the exit's debug line): the routes, which name
    // this expert, must then stay with it.
    bool holdSyncClockRoutesForEnd(std::chrono::steady_clock::time_point until) noexcept;

    // The source of the front (rear) sync clock, in the catalogue's spelling.
    std::string GetFrontSyncClockSource() override;
    void SetFrontSyncClockSource(const char* source) override;
    std::string GetRearSyncClockSource() override;
    void SetRearSyncClockSource(const char* source) override;
    // Whether the DDS may drive a sync clock at this frequency: above 0 Hz
    // and at most 200 MHz.
    bool IsValidDdsSyncClockFrequency(double frequencyHz) override;
    void ConnectTrigTerminals(const char* source, const char* destination, const char* syncClock, int32_t invert,
                              int32_t updateEdge) override;
    void DisconnectTrigTerminals(const char* source, const char* destination) override;
    void ConnectClkTerminals(const char* source, const char* destination) override;
    void DisconnectClkTerminals(const char* source, const char* destination) override;
    // Fires the software trigger; takes no privilege and no lock.
    void SendSoftwareTrigger(const char* source) override;
    void ConnectSWTrigToTerminal(const char* source, const char* destination, const char* syncClock,
                                 int32_t invert, int32_t updateEdge, double delay) override;
    void DisconnectSWTrigFromTerminal(const char* source, const char* destination) override;
    uint32_t GetAttribute1150202() override;
    void SetAttribute1150202(uint32_t value) override;
    uint32_t GetAttribute1150203() override;
    void SetAttribute1150203(uint32_t value) override;
    // True when the driver's byte is not 0.
    bool GetTerminalFlag(uint32_t terminalId) override;
    void SetTerminalFlag(uint32_t terminalId, bool flag) override;
    // "" for no counter-reset terminal.
    void SetPxiTrigForResettingCounters(const char* terminal) override;
    std::string GetPxiTrigForResettingCounters() override;

    // A normal (reserving) route session for the module's reset, owned by
    // the caller; the library's refusal is thrown.
    std::unique_ptr<DeviceRouteSession> CreateRouteSession();

    // The checks of trigger and software-trigger routes that need no
    // terminal lookup.
    void _ValidateTrigRouteParameters(const char* source, const char* destination, int32_t invert,
                                      int32_t updateEdge);
    // The catalogue rules of a trigger route and the route itself; an empty
    // sync clock or "SyncClkAsync" in any case makes it asynchronous.
    void _ConnectTrigTerminalsCore(const std::string& source, const std::string& destination,
                                   const std::string& syncClock, int32_t invert, int32_t updateEdge);
    // The "AllConnected" wildcard at either end, tested on the text as given.
    void _DisconnectTerminalsCore(const std::string& source, const std::string& destination);

    // which: 0 front, 1 rear.
    std::string _GetSyncClockSource(uint32_t which);
    // Re-routes the requested source to the sync-clock terminal in place of
    // the route that feeds it, if any, whichever session of the module made
    // it, then writes the selection register; when a step fails, the route
    // changes made so far are undone before the failure leaves. Nothing is
    // done when the register already selects the source and no route says
    // otherwise.
    void _SetSyncClockSource(uint32_t which, const char* source);
    // The route from a clock source to a sync-clock terminal, made or
    // removed on this expert's immediate session, which the module's record
    // notes; lockSyncClockRoutes is held.
    void _ConnectSyncClockRoute(const std::string& source, const std::string& destination);
    void _DisconnectSyncClockRoute(const std::string& source, const std::string& destination);
    // The lock of the module's sync-clock routes, for a reset to hold from
    // the module's reset to _DisconnectSyncClockRoutes.
    std::unique_lock<std::mutex> lockSyncClockRoutes();
    // Removes every route to the module's sync-clock terminals, whichever
    // session made it: a module reset selects the power-on sources again,
    // which no route drives. Every removal is tried; the first failure is
    // thrown, later ones are dropped with a debug line, and what was not
    // removed is kept. lockSyncClockRoutes is held.
    void _DisconnectSyncClockRoutes();

private:
    iTerminalExpert* terminals() const;
    iPrivilegeExpert* privileges() const;
    // Whether a bare name is the catalogue's software trigger.
    bool isSoftwareTrigger(const char* source) const;
    // A route made on the immediate session with the attributes built.
    template <class Build>
    void calculateImmediateRoute(const std::string& source, const std::string& destination, Build&& build);
    // Steps after the wildcard test shared by both disconnect operations.
    void disconnect(const std::string& source, const std::string& destination);
    // One immediate route removed; a sync-clock route among them is
    // forgotten. The sync-clock routes' lock is held.
    void removeImmediateRoute(const std::string& source, const std::string& destination);
    // The route that feeds a sync-clock terminal, whoever made it.
    std::optional<ModuleSyncClockRoutes::Route> syncClockRoute(const std::string& syncClockTerminal) const;
    // Forgets this expert's sync-clock routes for which removed(source,
    // terminal) holds; the lock is held.
    template <class Removed>
    void forgetSyncClockRoutes(Removed&& removed);

    tamsa220::iInterfaceProxy_tamsa* proxy;
    iExpertManager* expertManager;
    qxmeroapi::dynlib::MeroLibInterface* routeLib;
    // Ended by the destructor under the sync-clock routes' lock, so that no
    // other session finds the terminal held by a route that is forgotten.
    std::optional<tamsa::mero::ImmediateSession> immediateSession;
    std::string deviceName;
    ModuleSyncClockRoutes& syncClockRoutes;
    // Held from holdSyncClockRoutesForEnd to the destructor.
    std::unique_lock<std::mutex> heldForEnd;
};

}  // namespace tamsa::pxie220t
