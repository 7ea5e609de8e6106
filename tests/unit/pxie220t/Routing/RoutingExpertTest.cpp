// The routing expert's route operations: every request checked against the
// catalogue before the route library hears of it, the immediate routes it
// asks for with their attributes, the removals and wildcards, route-library
// failures passed on unchanged, the software trigger, and the life of the
// immediate route session.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxie220t/DeviceRouteSession.h"
#include "pxie220t/RoutingExpert.h"
#include "unit/pxie220t/ExpertBench.h"
#include <tamsa.h>

namespace {

using expertbench::expectFailure;
using expertbench::kDevice;
using expertbench::kFirstSession;
using tamsa::pxie220t::RoutingExpert;
using Lines = std::vector<std::string>;

// The handle as it appears in the logged calls. The expert opens its immediate session on
// construction, so after a reset that session gets the first handle.
const std::string imm = std::to_string(kFirstSession);

// The route-library calls that make or remove routes, without the
// attribute building around them.
Lines routeChanges() {
    Lines out;
    // rfind with position 0 is a prefix test. RouteAttributes_destroy does not start with
    // "destroy" and is left out, while a destroySession call would be kept and would show up as an
    // unexpected change.
    for (const std::string& call : meroStandIn::calls())
        if (call.rfind("calculateRoute(", 0) == 0 || call.rfind("destroy", 0) == 0) out.push_back(call);
    return out;
}

// Builds the log line expected for a new route. The number names the attributes object used; it is
// 1 by default because the numbering starts again with each reset and a single connection creates
// one object.
std::string calculate(const char* source, const char* destination, int attributes = 1) {
    return "calculateRoute(" + imm + ", \"" + source + "\", \"" + destination + "\", attributes#" +
           std::to_string(attributes) + ")";
}
std::string removal(const char* source, const char* destination) {
    return "destroyImmediateRoute(" + imm + ", \"" + source + "\", \"" + destination + "\")";
}
// The argument depends on the entry point: a device name for the removal of all routes on a
// device, otherwise the one terminal that was not a wildcard.
std::string wildcardRemoval(const char* entryPoint, const char* argument) {
    return std::string(entryPoint) + "(" + imm + ", \"" + argument + "\")";
}

constexpr char kTrigger[] = "lifetime=1; constraints{inversionNeeded=false}; optionalModifiers{EdgePreference=PreferTrigger}";
constexpr char kInvertedTrigger[] =
    "lifetime=1; constraints{inversionNeeded=true}; optionalModifiers{EdgePreference=PreferTrigger}";
// Clock routes carry no constraint at all, as the clock calls take no invert argument.
constexpr char kClock[] = "lifetime=1; optionalModifiers{EdgePreference=PreferClock}";

// Adds the part that a synchronised route has and an asynchronous one lacks. For example,
// "SyncClk=SyncClkDivided1,SyncEdge=Falling" is appended for updateEdge 1, and the SyncEdge entry
// is absent for updateEdge 0.
std::string synchronised(const std::string& base, const std::string& modifiers) {
    return base + "; destinationRequiredModifiers{" + modifiers + "}";
}

class RoutingExpertTest : public expertbench::ExpertBench {
protected:
    // A fresh route manager and expert, the logs cleared after construction.
    std::unique_ptr<RoutingExpert> makeExpert() {
        // Has to come before the construction: it restarts the handle numbering, so the new
        // expert's immediate session is kFirstSession, which the expected strings rely on.
        meroStandIn::reset();
        auto expert = std::make_unique<RoutingExpert>(&proxy, &manager, mero.get(), kDevice);
        // The manager gets a plain pointer and the returned unique_ptr stays the owner, so a test
        // must keep the expert alive while it uses the manager.
        manager.routing = expert.get();
        // Construction itself logs createImmediateSession(). Without this the rejected requests
        // could not be checked against an empty log.
        mero->clear();
        return expert;
    }
};

// One request with its expected outcome. A rejected row gives status and func and leaves changes
// empty; an accepted row has status 0 and no func.
struct RouteCase {
    const char* what;
    std::function<void(RoutingExpert&)> request;
    int32_t status;  // 0: accepted
    const char* func;
    Lines changes;  // the routes made or removed
    // For an accepted connection: the route and the attributes recorded.
    const char* source = nullptr;
    // Source and destination are the full references sent to the library. They stay null in
    // removal rows, which record no attributes, and the loop then skips that comparison.
    const char* destination = nullptr;
    std::string attributes = {};
};

// Covers name completion, the order of the checks and the wildcards in one table. A bare name gets
// the device in front with its spelling kept, so "pfi0" becomes "/Dev1/pfi0", while a full
// reference such as "/dev1/PFI0" is passed as written. Names, wildcards and the device compare
// without regard to case. "Dev1/PFI0" lacks the leading separator, so it counts as a terminal name
// and is not found.
TEST_F(RoutingExpertTest, RequestsAreCheckedAndBecomeImmediateRoutes) {
    // NaN compares false with every number, so a check for a delay above or below zero would let
    // it through. The -0.0 row is the opposite case: it equals 0.0 and is accepted.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows with two errors pin the order of the checks. A null source with invert 5 reports the
    // missing terminal, so null comes before the range. "Bogus" with invert 2 reports the range,
    // so that comes before the names. A remote destination with "Oscillator" gives invParameter
    // and not syncClkInvalid, so the destination's device is checked before the clock's name. A
    // software-trigger route with invert -1, a wrong source and a delay of 0.5 fails on invert
    // first.
    const RouteCase cases[] = {
        // Trigger routes.
        {"asynchronous, updateEdge ignored",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig3", "", 0, 1); }, 0, nullptr,
         {calculate("/Dev1/PFI0", "/Dev1/PXI_Trig3")}, "/Dev1/PFI0", "/Dev1/PXI_Trig3", kTrigger},
        {"NULL sync clock is asynchronous",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig3", nullptr, 1, 0); }, 0, nullptr,
         {calculate("/Dev1/PFI0", "/Dev1/PXI_Trig3")}, "/Dev1/PFI0", "/Dev1/PXI_Trig3", kInvertedTrigger},
        {"synchronised, falling edge",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig3", "SyncClkDivided1", 0, 1); }, 0, nullptr,
         {calculate("/Dev1/PFI0", "/Dev1/PXI_Trig3")}, "/Dev1/PFI0", "/Dev1/PXI_Trig3",
         synchronised(kTrigger, "SyncClk=SyncClkDivided1,SyncEdge=Falling")},
        {"synchronised, sync clock as given, no edge",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("pfi0", "pxi_trig3", "syncclkdivided2", 1, 0); }, 0, nullptr,
         {calculate("/Dev1/pfi0", "/Dev1/pxi_trig3")}, "/Dev1/pfi0", "/Dev1/pxi_trig3",
         synchronised(kInvertedTrigger, "SyncClk=syncclkdivided2")},
        {"SyncClkAsync in lower case is asynchronous",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig3", "syncclkasync", 0, 1); }, 0, nullptr,
         {calculate("/Dev1/PFI0", "/Dev1/PXI_Trig3")}, "/Dev1/PFI0", "/Dev1/PXI_Trig3", kTrigger},
        {"Oscillator is no sync clock",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig3", "Oscillator", 0, 0); },
         tamsaerr_syncClkInvalid, "_ConnectTrigTerminalsCore", {}},
        {"asynchronous-only source, synchronised",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("DDS", "PXI_Trig0", "SyncClkFullSpeed", 0, 0); },
         tamsaerr_invParameter, "_ConnectTrigTerminalsCore", {}},
        {"asynchronous-only source, asynchronous",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("DDS", "PXI_Trig0", "SyncClkAsync", 0, 0); }, 0, nullptr,
         {calculate("/Dev1/DDS", "/Dev1/PXI_Trig0")}, "/Dev1/DDS", "/Dev1/PXI_Trig0", kTrigger},
        {"destination-only terminal as source",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PXIe_DStarB3", "PXI_Trig0", "", 0, 0); },
         tamsaerr_srcTerminalInvalid, "_ConnectTrigTerminalsCore", {}},
        {"source-only terminal as destination",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Clk10", "", 0, 0); },
         tamsaerr_destTerminalInvalid, "_ConnectTrigTerminalsCore", {}},
        {"a reference with one separator is a terminal name",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("Dev1/PFI0", "PXI_Trig0", "", 0, 0); },
         tamsaerr_srcTerminalInvalid, "_ConnectTrigTerminalsCore", {}},
        {"neither end on this module",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("/Dev2/PFI0", "/Dev2/PFI1", "", 0, 0); },
         tamsaerr_invParameter, "_ConnectTrigTerminalsCore", {}},
        {"remote source passed unchecked",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("/Dev2/PFI0", "PFI1", "", 0, 0); }, 0, nullptr,
         {calculate("/Dev2/PFI0", "/Dev1/PFI1")}, "/Dev2/PFI0", "/Dev1/PFI1", kTrigger},
        {"remote source outside the catalogue",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("/Dev2/Anything", "PFI1", "SyncClkFullSpeed", 0, 0); }, 0,
         nullptr, {calculate("/Dev2/Anything", "/Dev1/PFI1")}, "/Dev2/Anything", "/Dev1/PFI1",
         synchronised(kTrigger, "SyncClk=SyncClkFullSpeed")},
        {"own device in another case is local",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("/dev1/PFI0", "PXI_Trig0", "", 0, 0); }, 0, nullptr,
         {calculate("/dev1/PFI0", "/Dev1/PXI_Trig0")}, "/dev1/PFI0", "/Dev1/PXI_Trig0", kTrigger},
        {"remote destination, synchronised",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI1", "/Dev2/PFI1", "SyncClkFullSpeed", 0, 0); },
         tamsaerr_invParameter, "_ConnectTrigTerminalsCore", {}},
        {"remote destination, synchronised to no sync clock",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI1", "/Dev2/PFI1", "Oscillator", 0, 0); },
         tamsaerr_invParameter, "_ConnectTrigTerminalsCore", {}},
        {"remote destination, asynchronous",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI1", "/Dev2/PFI1", "", 0, 0); }, 0, nullptr,
         {calculate("/Dev1/PFI1", "/Dev2/PFI1")}, "/Dev1/PFI1", "/Dev2/PFI1", kTrigger},
        {"the same terminal in another case",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI2", "/DEV1/pfi2", "", 0, 0); }, tamsaerr_invParameter,
         "_ConnectTrigTerminalsCore", {}},
        {"invert 2 before any terminal",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("Bogus", "Bogus", "", 2, 0); }, tamsaerr_invParameter,
         "_ValidateTrigRouteParameters", {}},
        {"invert -1", [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig0", "", -1, 0); },
         tamsaerr_invParameter, "_ValidateTrigRouteParameters", {}},
        {"updateEdge 2, even asynchronous",
         [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", "PXI_Trig0", "", 0, 2); }, tamsaerr_invParameter,
         "_ValidateTrigRouteParameters", {}},
        {"missing source", [](RoutingExpert& e) { e.ConnectTrigTerminals(nullptr, "PXI_Trig0", "", 5, 5); },
         tamsaerr_terminalInvalid, "_ValidateTrigRouteParameters", {}},
        {"missing destination", [](RoutingExpert& e) { e.ConnectTrigTerminals("PFI0", nullptr, "", 0, 0); },
         tamsaerr_terminalInvalid, "_ValidateTrigRouteParameters", {}},

        // Clock routes.
        {"bare PXI_Clk10 is the clock input",
         [](RoutingExpert& e) { e.ConnectClkTerminals("ClkIn", "pxi_clk10"); }, 0, nullptr,
         {calculate("/Dev1/ClkIn", "/Dev1/PXI_Clk10_In")}, "/Dev1/ClkIn", "/Dev1/PXI_Clk10_In", kClock},
        {"PXI_Clk10 with a device part is taken as written",
         [](RoutingExpert& e) { e.ConnectClkTerminals("ClkIn", "/Dev1/PXI_Clk10"); }, 0, nullptr,
         {calculate("/Dev1/ClkIn", "/Dev1/PXI_Clk10")}, "/Dev1/ClkIn", "/Dev1/PXI_Clk10", kClock},
        {"PXI_Clk10 to itself reaches the clock input",
         [](RoutingExpert& e) { e.ConnectClkTerminals("PXI_Clk10", "PXI_Clk10"); }, 0, nullptr,
         {calculate("/Dev1/PXI_Clk10", "/Dev1/PXI_Clk10_In")}, "/Dev1/PXI_Clk10", "/Dev1/PXI_Clk10_In", kClock},
        {"no class or locality check on clock routes",
         [](RoutingExpert& e) { e.ConnectClkTerminals("/Dev2/Anything", "FLOAT"); }, 0, nullptr,
         {calculate("/Dev2/Anything", "/Dev1/FLOAT")}, "/Dev2/Anything", "/Dev1/FLOAT", kClock},
        {"clock route to the same terminal",
         [](RoutingExpert& e) { e.ConnectClkTerminals("PFI0", "/dev1/pfi0"); }, tamsaerr_invParameter,
         "ConnectClkTerminals", {}},
        {"clock route without source", [](RoutingExpert& e) { e.ConnectClkTerminals(nullptr, "PFI0"); },
         tamsaerr_terminalInvalid, "ConnectClkTerminals", {}},
        {"clock route without destination", [](RoutingExpert& e) { e.ConnectClkTerminals("PFI0", nullptr); },
         tamsaerr_terminalInvalid, "ConnectClkTerminals", {}},

        // Removals and wildcards.
        {"both wildcards, one in lower case",
         [](RoutingExpert& e) { e.DisconnectTrigTerminals("AllConnected", "allconnected"); }, 0, nullptr,
         {wildcardRemoval("destroyImmediateRoutesOnDevice", "Dev1")}},
        {"wildcard source",
         [](RoutingExpert& e) { e.DisconnectTrigTerminals("AllConnected", "PXI_Trig0"); }, 0, nullptr,
         {wildcardRemoval("destroyImmediateRoutesToDest", "/Dev1/PXI_Trig0")}},
        {"wildcard destination in upper case",
         [](RoutingExpert& e) { e.DisconnectTrigTerminals("PFI0", "ALLCONNECTED"); }, 0, nullptr,
         {wildcardRemoval("destroyImmediateRoutesFromSource", "/Dev1/PFI0")}},
        {"wildcard with an end outside the catalogue",
         [](RoutingExpert& e) { e.DisconnectTrigTerminals("/Dev2/Anything", "AllConnected"); }, 0, nullptr,
         {wildcardRemoval("destroyImmediateRoutesFromSource", "/Dev2/Anything")}},
        {"a full reference is no wildcard",
         [](RoutingExpert& e) { e.DisconnectTrigTerminals("/Dev1/AllConnected", "PXI_Trig0"); }, 0, nullptr,
         {removal("/Dev1/AllConnected", "/Dev1/PXI_Trig0")}},
        {"one route", [](RoutingExpert& e) { e.DisconnectTrigTerminals("PFI0", "pxi_trig0"); }, 0, nullptr,
         {removal("/Dev1/PFI0", "/Dev1/pxi_trig0")}},
        {"removal without source", [](RoutingExpert& e) { e.DisconnectTrigTerminals(nullptr, "PXI_Trig0"); },
         tamsaerr_terminalInvalid, "DisconnectTrigTerminals", {}},
        {"clock removal to the wildcard-replaced input",
         [](RoutingExpert& e) { e.DisconnectClkTerminals("AllConnected", "PXI_Clk10"); }, 0, nullptr,
         {wildcardRemoval("destroyImmediateRoutesToDest", "/Dev1/PXI_Clk10_In")}},
        {"clock removal of one route",
         [](RoutingExpert& e) { e.DisconnectClkTerminals("ClkIn", "pxi_clk10"); }, 0, nullptr,
         {removal("/Dev1/ClkIn", "/Dev1/PXI_Clk10_In")}},
        {"clock removal without destination",
         [](RoutingExpert& e) { e.DisconnectClkTerminals("ClkIn", nullptr); }, tamsaerr_terminalInvalid,
         "DisconnectClkTerminals", {}},

        // Software-trigger routes.
        {"exact SyncClkAsync synchronises to the full-speed clock",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("globalsoftwaretrigger", "PXI_Trig1", "SyncClkAsync", 0, 1, 0.0); },
         0, nullptr, {calculate("/Dev1/globalsoftwaretrigger", "/Dev1/PXI_Trig1")},
         "/Dev1/globalsoftwaretrigger", "/Dev1/PXI_Trig1",
         synchronised(kTrigger, "SyncClk=SyncClkFullSpeed,SyncEdge=Falling")},
        {"SyncClkAsync in another case stays asynchronous",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("GlobalSoftwareTrigger", "PXI_Trig1", "SYNCCLKASYNC", 0, 0, 0.0); },
         0, nullptr, {calculate("/Dev1/GlobalSoftwareTrigger", "/Dev1/PXI_Trig1")},
         "/Dev1/GlobalSoftwareTrigger", "/Dev1/PXI_Trig1", kTrigger},
        {"software trigger without sync clock",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("GlobalSoftwareTrigger", "PFI3", nullptr, 1, 0, -0.0); },
         0, nullptr, {calculate("/Dev1/GlobalSoftwareTrigger", "/Dev1/PFI3")}, "/Dev1/GlobalSoftwareTrigger",
         "/Dev1/PFI3", kInvertedTrigger},
        {"a delay",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("GlobalSoftwareTrigger", "PFI3", "", 0, 0, 0.5); },
         tamsaerr_invParameter, "ConnectSWTrigToTerminal", {}},
        {"a NaN delay",
         [nan](RoutingExpert& e) { e.ConnectSWTrigToTerminal("GlobalSoftwareTrigger", "PFI3", "", 0, 0, nan); },
         tamsaerr_invParameter, "ConnectSWTrigToTerminal", {}},
        {"the software trigger as a full reference",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("/Dev1/GlobalSoftwareTrigger", "PFI3", "", 0, 0, 0.0); },
         tamsaerr_srcTerminalInvalid, "ConnectSWTrigToTerminal", {}},
        {"another source",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("PFI0", "PFI3", "", 0, 0, 0.0); },
         tamsaerr_srcTerminalInvalid, "ConnectSWTrigToTerminal", {}},
        {"software-trigger route, invert checked first",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("PFI0", "PFI3", "", -1, 0, 0.5); },
         tamsaerr_invParameter, "_ValidateTrigRouteParameters", {}},
        {"software-trigger route to a source-only terminal",
         [](RoutingExpert& e) { e.ConnectSWTrigToTerminal("GlobalSoftwareTrigger", "Ground", "", 0, 0, 0.0); },
         tamsaerr_destTerminalInvalid, "_ConnectTrigTerminalsCore", {}},
        {"software-trigger removal",
         [](RoutingExpert& e) { e.DisconnectSWTrigFromTerminal("GlobalSoftwareTrigger", "PFI3"); }, 0, nullptr,
         {removal("/Dev1/GlobalSoftwareTrigger", "/Dev1/PFI3")}},
        {"software-trigger removal without destination",
         [](RoutingExpert& e) { e.DisconnectSWTrigFromTerminal("GlobalSoftwareTrigger", nullptr); },
         tamsaerr_terminalInvalid, "DisconnectTrigTerminals", {}},
        {"firing without source", [](RoutingExpert& e) { e.SendSoftwareTrigger(nullptr); },
         tamsaerr_terminalInvalid, "SendSoftwareTrigger", {}},
        {"firing another source", [](RoutingExpert& e) { e.SendSoftwareTrigger("PFI0"); },
         tamsaerr_srcTerminalInvalid, "SendSoftwareTrigger", {}},
        {"firing a full reference", [](RoutingExpert& e) { e.SendSoftwareTrigger("/Dev1/GlobalSoftwareTrigger"); },
         tamsaerr_srcTerminalInvalid, "SendSoftwareTrigger", {}},
    };
    // Each row gets a new expert and an emptied log, so no row depends on the ones before it.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto expert = makeExpert();
        if (c.status != 0) {
            // Both the code and the function named in the failure are compared, since several
            // checks share invParameter and the code alone would not tell which one refused.
            expectFailure([&] { c.request(*expert); }, c.status, c.func, c.what);
            // Rejected before the route library or the device heard of it.
            EXPECT_EQ(meroStandIn::calls(), Lines{});
            EXPECT_EQ(mero->remoteCallsSinceClear(), 0u);
        } else {
            EXPECT_NO_THROW(c.request(*expert));
            // The whole list is compared, so a second route or an extra removal fails the row too.
            EXPECT_EQ(routeChanges(), c.changes);
            if (c.source != nullptr) {
                // Looked up by the completed names, and it shows what the library recorded, not
                // what the expert meant to send.
                EXPECT_EQ(meroStandIn::immediateRouteAttributes(kFirstSession, c.source, c.destination), c.attributes);
            }
            // Routes take no privilege and no remote call.
            EXPECT_EQ(mero->remoteCallsSinceClear(), 0u);
        }
        // Holds for both outcomes: a rejected request creates no attributes object, and an
        // accepted one has destroyed its object by the time it returns.
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
    }
}

TEST_F(RoutingExpertTest, ATriggerRouteBuildsItsAttributesInOrderAndDestroysThem) {
    auto expert = makeExpert();
    // Invert and updateEdge are both 1 and a sync clock is given, so each optional part of the
    // attributes is built.
    expert->ConnectTrigTerminals("PFI0", "PXI_Trig3", "SyncClkDivided1", 1, 1);
    // The complete log in order. The required modifiers are fetched twice, once for SyncClk and
    // once for SyncEdge. The destroy call has to follow calculateRoute, which still takes the
    // attributes as an argument.
    EXPECT_EQ(meroStandIn::calls(),
              (Lines{"RouteAttributes_new()",
                     "RouteAttributes_setLifetime(attributes#1, 1)",
                     "RouteAttributes_getConstraints(attributes#1)",
                     "RouteConstraints_setBoolConstraint(constraints#1, \"inversionNeeded\", true)",
                     "RouteAttributes_getOptionalModifiers(attributes#1)",
                     "RouteModifiers_setStringModifier(optionalModifiers#1, \"EdgePreference\", \"PreferTrigger\")",
                     "RouteAttributes_getDestinationRequiredModifiers(attributes#1)",
                     "RouteModifiers_setStringModifier(destinationRequiredModifiers#1, \"SyncClk\", \"SyncClkDivided1\")",
                     "RouteAttributes_getDestinationRequiredModifiers(attributes#1)",
                     "RouteModifiers_setStringModifier(destinationRequiredModifiers#1, \"SyncEdge\", \"Falling\")",
                     calculate("/Dev1/PFI0", "/Dev1/PXI_Trig3"), "RouteAttributes_destroy(attributes#1)"}));
    // The route stays in the session after its attributes object has been destroyed.
    EXPECT_TRUE(meroStandIn::hasImmediateRoute(kFirstSession, "/Dev1/PFI0", "/Dev1/PXI_Trig3"));
    EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
}

TEST_F(RoutingExpertTest, RemovalsTakeTheRoutesOutOfTheImmediateSession) {
    auto expert = makeExpert();
    expert->ConnectTrigTerminals("PFI0", "PXI_Trig0", "", 0, 0);
    expert->ConnectTrigTerminals("PFI0", "PXI_Trig1", "", 0, 0);
    expert->ConnectTrigTerminals("PFI1", "PXI_Trig2", "", 0, 0);
    // Stored under PXI_Clk10_In, because a bare PXI_Clk10 as a clock destination is replaced by
    // the clock input.
    expert->ConnectClkTerminals("ClkIn", "PXI_Clk10");
    EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 4u);
    // The removal must apply the same replacement as the connection, or it would name a route that
    // does not exist. The changed case of both names still finds it.
    expert->DisconnectClkTerminals("clkin", "PXI_CLK10");
    EXPECT_FALSE(meroStandIn::hasImmediateRoute(kFirstSession, "/Dev1/ClkIn", "/Dev1/PXI_Clk10_In"));
    // Takes both routes that start at PFI0. Of the four, one went with the clock removal and two
    // go here, which leaves PFI1 to PXI_Trig2.
    expert->DisconnectTrigTerminals("PFI0", "AllConnected");
    EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 1u);
    // Two wildcards clear what is left for the device, without naming a terminal.
    expert->DisconnectTrigTerminals("AllConnected", "AllConnected");
    EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 0u);
}

// A failure to plant in the route library: skip is the number of calls to that entry point that
// succeed before one fails with the code.
struct Injection {
    const char* entryPoint;
    uint32_t skip;
    int32_t code;
};

TEST_F(RoutingExpertTest, RouteLibraryFailuresPassUnchangedAndLeaveNoAttributes) {
    // The rows follow the steps of building one route, so the failure strikes with more and more
    // already set up. A synchronised route with a falling edge sets three string modifiers,
    // EdgePreference, SyncClk and SyncEdge; skip 2 lets the first two pass and hits the third.
    const Injection injections[] = {
        {"RouteAttributes_new", 0, -89168},
        {"RouteAttributes_setLifetime", 0, -89142},
        {"RouteConstraints_setBoolConstraint", 0, -89141},
        {"RouteModifiers_setStringModifier", 0, -89139},  // EdgePreference
        {"RouteModifiers_setStringModifier", 2, -89121},  // SyncEdge
        {"calculateRoute", 0, -89137},
    };
    for (const Injection& injection : injections) {
        SCOPED_TRACE(injection.entryPoint + std::string(" after ") + std::to_string(injection.skip));
        auto expert = makeExpert();
        // Planted after the expert exists, so the construction is not disturbed and the failure
        // falls into the connection below.
        meroStandIn::injectFailure(injection.entryPoint, injection.code, injection.skip);
        std::string detail;
        EXPECT_EQ(expertbench::thrownCode(
                      [&] { expert->ConnectTrigTerminals("PFI0", "PXI_Trig3", "SyncClkDivided1", 0, 1); }, &detail),
                  injection.code);
        // The library's own detail, nothing added.
        EXPECT_EQ(detail, std::string(R"({"qxmeroapi_debug":{"func":")") + injection.entryPoint +
                              R"(","message":"injected failure"}})");
        // From the second row on the attributes object exists when the call fails, so it has to be
        // destroyed while the exception passes through. In the first row creation itself fails and
        // there is nothing to destroy; a destroy call on it would be an invalid one.
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
        EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 0u);
        EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
    }
    // Removals pass the library's code on as well.
    auto expert = makeExpert();
    meroStandIn::injectFailure("destroyImmediateRoutesOnDevice", -89130);
    // The clock removal shares the wildcard handling: two wildcards lead to the removal for the
    // whole device, where the failure waits.
    EXPECT_EQ(expertbench::thrownCode([&] { expert->DisconnectClkTerminals("AllConnected", "AllConnected"); }),
              -89130);
    // With two plain names the removal goes to the single-route entry point instead.
    meroStandIn::injectFailure("destroyImmediateRoute", -89131);
    EXPECT_EQ(expertbench::thrownCode([&] { expert->DisconnectTrigTerminals("PFI0", "PFI1"); }), -89131);
}

TEST_F(RoutingExpertTest, TheSoftwareTriggerIsOneRemoteCall) {
    auto expert = makeExpert();
    // The source is matched without regard to case here too, but it must be the bare name; the
    // table above shows a full reference refused.
    expert->SendSoftwareTrigger("globalsoftwaretrigger");
    // The timeline holds this single call without arguments, so nothing is done on the device
    // before or after it.
    EXPECT_EQ(mero->timeline(), Lines{"0x200116()"});
    // The value goes to 1 with the first firing and serves as the baseline for the refused one
    // below.
    EXPECT_EQ(reg(0x200116), 1u);
    EXPECT_TRUE(noPrivilegeHeld());
    // The device's refusal is thrown with its status.
    ASSERT_EQ(sim_220t_fail(expertbench::kPath, 0x200116, EIO, 0, 0, 1), 0);
    EXPECT_EQ(expertbench::thrownCode([&] { expert->SendSoftwareTrigger("GlobalSoftwareTrigger"); }), -52024);
    // Still 1, so the refused call changed nothing on the device.
    EXPECT_EQ(reg(0x200116), 1u);
}

TEST_F(RoutingExpertTest, TheImmediateSessionLivesAsLongAsTheExpert) {
    meroStandIn::reset();
    {
        // Built directly and not through makeExpert, which would clear the
        // createImmediateSession() entry that the next check needs.
        RoutingExpert expert(&proxy, &manager, mero.get(), kDevice);
        EXPECT_EQ(meroStandIn::calls(), Lines{"createImmediateSession()"});
        // The immediate session reports state 2 while the expert lives and 3 once it has been
        // destroyed; an ordinary session from CreateRouteSession reports 1.
        EXPECT_EQ(meroStandIn::sessionState(kFirstSession), 2);
        expert.ConnectTrigTerminals("PFI0", "PXI_Trig0", "", 0, 0);
        // Connecting a route leaves the session open; it is the expert's destructor that ends it,
        // once.
        EXPECT_EQ(meroStandIn::destroySessionCalls(kFirstSession), 0u);
    }
    EXPECT_EQ(meroStandIn::destroySessionCalls(kFirstSession), 1u);
    EXPECT_EQ(meroStandIn::sessionState(kFirstSession), 3);

    // A refused immediate session fails the construction and ends nothing.
    meroStandIn::reset();
    meroStandIn::injectFailure("createImmediateSession", -89168);
    EXPECT_EQ(expertbench::thrownCode([&] { RoutingExpert expert(&proxy, &manager, mero.get(), kDevice); }),
              -89168);
    // With the session refused there is no handle to give back, so no destroySession call may
    // follow the failed creation.
    EXPECT_EQ(meroStandIn::calls(), Lines{"createImmediateSession()"});
}

TEST_F(RoutingExpertTest, AResetRouteSessionIsAnOrdinarySessionOwnedByTheCaller) {
    auto expert = makeExpert();
    // The expert's own immediate session has taken the first handle, so the next session gets the
    // one after it.
    const uint64_t normal = kFirstSession + 1;
    {
        // The caller owns the returned object, and the end of this block destroys it and with it
        // the session in the library.
        std::unique_ptr<tamsa::pxie220t::DeviceRouteSession> session = expert->CreateRouteSession();
        EXPECT_EQ(session->session.handle, normal);
        EXPECT_EQ(session->deviceName, kDevice);
        EXPECT_EQ(meroStandIn::sessionState(normal), 1);
    }
    // The log was cleared after the expert was built, so it holds just the life of this one
    // session, with the destroy call naming its own handle and not the immediate one.
    EXPECT_EQ(meroStandIn::calls(), (Lines{"createSession()", "destroySession(" + std::to_string(normal) + ")"}));
    // Fails the next creation, whose code must reach the caller unchanged.
    meroStandIn::injectFailure("createSession", -89140);
    EXPECT_EQ(expertbench::thrownCode([&] { expert->CreateRouteSession(); }), -89140);
    // The immediate session is untouched by either.
    EXPECT_EQ(meroStandIn::sessionState(kFirstSession), 2);
}

}  // namespace
