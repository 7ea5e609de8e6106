// The route manager of the stand-in, where the binding's tests do not
// already exercise it: immediate routes and their removal, reservations
// across sessions, device resets, the status convention, route attributes
// and the browsing objects. The 410 and 220T sessions are tested on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MeroStandIn.h"
#include "unit/support/StatusJson.h"
#include "support/mero/loadMeroLib.h"

namespace {

using qxmeroapi::dynlib::MeroLibInterface;
using statusjson::OwnedStatus;

// Drives the route manager through the function table that loadMeroLib supplies and then reads its
// state back through the meroStandIn helpers, so each rule is checked both by the returned code
// and by what the manager holds afterwards. The fixture loads the library, resets the manager and
// leaves the call log on before each test. Tests open immediate or ordinary sessions with open(),
// and codeOf() and connect() reduce a call to the code it left in its own status. Immediate
// sessions take source and destination pairs, while ordinary ones work with route ids that are
// calculated, reserved and programmed in turn.
class RouteManagerModelTest : public ::testing::Test {
 protected:
  // The load has to come before the reset, because the sim_ functions are looked up in the running
  // process and are found only once the library is in it.
  void SetUp() override {
    library = qxmeroapi::dynlib::loadMeroLib();
    lib = &library->interface();
    meroStandIn::reset();
  }
  // Hands the session over without closing it; a test that cares about the end of a session calls
  // destroySession itself. The check is an EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value.
  qxmeroapi_Session open(bool immediate) {
    OwnedStatus status;
    const qxmeroapi_Session session =
        immediate ? lib->createImmediateSession(status.get()) : lib->createSession(status.get());
    EXPECT_EQ(status.status.code, 0);
    return session;
  }
  // The code a call leaves in a fresh status.
  template <class Call>
  int32_t codeOf(Call call) {
    // The status must be new for each call: one that already holds an error makes the next call do
    // nothing, so a shared status would report the first failure again and hide the later results.
    OwnedStatus status;
    call(status.get());
    return status.status.code;
  }
  // Passes no attributes and drops the route id, which suits immediate sessions, where a route is
  // found again by its two terminals. Tests that need the id call calculateRoute directly.
  int32_t connect(qxmeroapi_Session session, const char* source, const char* destination) {
    return codeOf([&](qxerr_Status* st) { lib->calculateRoute(session, source, destination, nullptr, st); });
  }

  // Owns the loaded library; lib points into it and must not be used after this is gone.
  std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> library;
  MeroLibInterface* lib = nullptr;
};

TEST_F(RouteManagerModelTest, ImmediateRoutesHoldTheirDestination) {
  const qxmeroapi_Session first = open(true);
  const qxmeroapi_Session second = open(true);

  EXPECT_EQ(connect(first, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
  EXPECT_TRUE(meroStandIn::hasImmediateRoute(first, "/dev1/pfi0", "/DEV1/PXI_TRIG0")) << "names compare without case";
  EXPECT_EQ(connect(first, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0) << "asking again for the same route";
  // The repeated request succeeded but added nothing, so the same source and destination in one
  // session count as a single route.
  EXPECT_EQ(meroStandIn::routeCount(first), 1u);

  // -89137 is the answer when the destination is already driven. The source decides within one
  // session, but from another session even the same source is refused, as the next line shows.
  EXPECT_EQ(connect(first, "/Dev1/PFI1", "/Dev1/PXI_Trig0"), -89137) << "another source on a driven line";
  EXPECT_EQ(connect(second, "/Dev1/PFI0", "/dev1/pxi_trig0"), -89137) << "a line driven from another session";
  EXPECT_EQ(connect(first, "/Dev1/PFI0", "/Dev1/PXI_Trig1"), 0) << "one source may drive several lines";

  struct Bad {
    const char* source;
    const char* destination;
    int32_t code;
  };
  // The first five rows have a name that is missing or not of the form /device/terminal, on either
  // side. The last row is well formed but routes a terminal to itself, which is seen despite the
  // different case and has its own code.
  const Bad bad[] = {
      {"PFI0", "/Dev1/PFI1", -89129},         {"/Dev1/PFI0", "/Dev1/", -89129},
      {"/Dev1/PFI0", "//PFI1", -89129},       {"/Dev1/PFI0", "/Dev1/a/b", -89129},
      {nullptr, "/Dev1/PFI1", -89129},        {"/Dev1/PFI2", "/DEV1/pfi2", -89106},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(connect(first, b.source, b.destination), b.code)
        << (b.source ? b.source : "NULL") << " -> " << b.destination;
  }
  // The same -89168 is expected below for other handles that do not fit the call, such as a route
  // of another session or freed attributes.
  EXPECT_EQ(connect(0x42, "/Dev1/PFI3", "/Dev1/PFI4"), -89168) << "unknown session";
}

// Once the manager knows the chassis, a reference to any other device, or
// to a terminal its device lacks, is a terminal it cannot route, and it
// never stands for a terminal of a device it knows.
TEST_F(RouteManagerModelTest, OnlyTheTerminalsOfKnownDevicesAreRouted) {
  // Adding a device changes how the manager judges names: without devices it accepts any
  // well-formed one, and from here on it checks both ends against the models.
  meroStandIn::addDevice("Router", "220T");
  meroStandIn::addDevice("Card", "410H");
  const qxmeroapi_Session session = open(true);
  struct Refused {
    const char* source;
    const char* destination;
  };
  // The first three rows name an unknown device at one end. The others stay on Router and Card but
  // name a terminal that cannot be used there, such as PFI99 on the 220T or ClkOut as a
  // destination on the 410H.
  const Refused refused[] = {
      {"/Router/PFI1", "/Dev1/PFI0"},    {"/Router/PFI1", "/Nothing/PFI0"}, {"/Nothing/PFI0", "/Router/PFI1"},
      {"/Router/PFI1", "/Router/PFI99"}, {"/Router/PFI6", "/Router/PFI0"},  {"/Card/PXI_Star3", "/Router/PFI0"},
      {"/Card/PFI3", "/Router/PFI0"},    {"/Router/PFI1", "/Card/ClkOut"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(connect(session, r.source, r.destination), -89129) << r.source << " -> " << r.destination;
  }
  EXPECT_EQ(meroStandIn::routeCount(session), 0u);
  // The module's own PFI0 is free, and so is every terminal named above.
  EXPECT_EQ(connect(session, "/Router/PFI2", "/router/pfi0"), 0);
  EXPECT_EQ(connect(session, "/Card/PFI0", "/Router/PXI_Trig0"), 0) << "a route across the known devices";
  // By now /Router/PFI0 is driven. If Dev1 were mistaken for Router this would give -89137, so
  // -89129 shows that the name itself was refused.
  EXPECT_EQ(connect(session, "/Router/PFI1", "/Dev1/PFI0"), -89129) << "not in use: unknown";

  const auto removal = [&](auto remove) { return codeOf(remove); };
  // Removals check names as strictly as connections do: an unknown terminal gives -89129, and an
  // unknown device passed on its own gives -89130 further down.
  EXPECT_EQ(removal([&](qxerr_Status* st) { lib->destroyImmediateRoute(session, "/Router/PFI2", "/Dev1/PFI0", st); }),
            -89129);
  EXPECT_EQ(removal([&](qxerr_Status* st) { lib->destroyImmediateRoutesFromSource(session, "/Nothing/PFI0", st); }),
            -89129);
  EXPECT_EQ(removal([&](qxerr_Status* st) { lib->destroyImmediateRoutesToDest(session, "/Router/PFI99", st); }),
            -89129);
  EXPECT_EQ(removal([&](qxerr_Status* st) { lib->destroyImmediateRoutesOnDevice(session, "Nothing", st); }), -89130);
  EXPECT_EQ(meroStandIn::routeCount(session), 2u) << "a refused removal takes nothing";
  // One call takes both routes: /Router/PFI2 to /Router/PFI0 lies on the device, and /Card/PFI0 to
  // /Router/PXI_Trig0 only ends there. The device name is matched without case.
  EXPECT_EQ(removal([&](qxerr_Status* st) { lib->destroyImmediateRoutesOnDevice(session, "ROUTER", st); }), 0);
  EXPECT_EQ(meroStandIn::routeCount(session), 0u);

  // Forgotten with the rest of the manager's state.
  meroStandIn::reset();
  // A new session is opened because the earlier one belonged to the state that was just reset.
  const qxmeroapi_Session again = open(true);
  EXPECT_EQ(connect(again, "/Router/PFI1", "/Dev1/PFI0"), 0) << "a manager without devices takes every device";
}

// The call log is kept only while a test turns it on; the calls of each
// entry point are counted all the same.
TEST_F(RouteManagerModelTest, TheCallLogIsKeptOnlyWhileTurnedOn) {
  const auto setLogging = meroStandIn::sim<void(int32_t)>("sim_meroSetLogging");
  // SetUp left the log on, so it is turned off before the session is opened; otherwise the
  // creation call would be logged and the empty log expected below would fail.
  setLogging(0);
  const qxmeroapi_Session session = open(true);
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
    ASSERT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyImmediateRoute(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0", st); }),
              0);
  }
  lib->destroySession(session);
  EXPECT_EQ(meroStandIn::calls(), std::vector<std::string>{});
  // The session was ended once, yet this count is 0 while the log is off, although the state below
  // is right. Tests that rely on destroySessionCalls therefore need logging on, as the fixture
  // leaves it.
  EXPECT_EQ(meroStandIn::destroySessionCalls(session), 0u);
  EXPECT_EQ(meroStandIn::sessionState(session), 3) << "destroyed";
  EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), 1000u);
  EXPECT_EQ(meroStandIn::callsTo("destroyImmediateRoute"), 1000u);

  setLogging(1);
  ASSERT_EQ(connect(open(true), "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
  // The two entries are the session creation inside open() and the calculateRoute call. Nothing
  // from the time the log was off is added later.
  EXPECT_EQ(meroStandIn::calls().size(), 2u);
  // 1000 calls from the loop plus this one: switching the log does not restart the counters.
  EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), 1001u);
}

TEST_F(RouteManagerModelTest, ImmediateRemovalsTakeExactlyTheirRoutes) {
  const qxmeroapi_Session session = open(true);
  // Starts by clearing the session, so each case begins with the same four routes whatever the
  // previous case removed. An ASSERT that fails in here leaves only this lambda, not the test.
  auto setUp = [&] {
    ASSERT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyAllImmediateRoutes(session, st); }), 0);
    ASSERT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
    ASSERT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PXI_Trig1"), 0);
    ASSERT_EQ(connect(session, "/Dev2/PFI5", "/Dev1/PFI1"), 0);
    ASSERT_EQ(connect(session, "/Dev3/PFI0", "/Dev3/PFI1"), 0);
  };
  struct Case {
    const char* what;
    std::function<void(qxerr_Status*)> remove;
    std::vector<bool> left;  // the four routes above
  };
  // The four flags follow the order in which setUp makes the routes. Removing from source
  // /Dev1/PFI0 takes the first two but leaves /Dev3/PFI0, which shares only the terminal name.
  // Removing on dev1 also takes the third route, which starts on Dev2 and ends on Dev1.
  const Case cases[] = {
      {"one route", [&](qxerr_Status* st) { lib->destroyImmediateRoute(session, "/dev1/pfi0", "/Dev1/PXI_Trig1", st); },
       {true, false, true, true}},
      {"from a source", [&](qxerr_Status* st) { lib->destroyImmediateRoutesFromSource(session, "/Dev1/PFI0", st); },
       {false, false, true, true}},
      {"to a destination", [&](qxerr_Status* st) { lib->destroyImmediateRoutesToDest(session, "/Dev1/PFI1", st); },
       {true, true, false, true}},
      {"on a device, either end", [&](qxerr_Status* st) { lib->destroyImmediateRoutesOnDevice(session, "dev1", st); },
       {false, false, false, true}},
      {"a route that is not there", [&](qxerr_Status* st) { lib->destroyImmediateRoute(session, "/Dev1/PFI9", "/Dev1/PFI8", st); },
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    setUp();
    EXPECT_EQ(codeOf(c.remove), 0) << c.what;
    // The queries must stay in the order of setUp, since the result is compared with the flags
    // position by position.
    const std::vector<bool> left = {meroStandIn::hasImmediateRoute(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0"),
                                    meroStandIn::hasImmediateRoute(session, "/Dev1/PFI0", "/Dev1/PXI_Trig1"),
                                    meroStandIn::hasImmediateRoute(session, "/Dev2/PFI5", "/Dev1/PFI1"),
                                    meroStandIn::hasImmediateRoute(session, "/Dev3/PFI0", "/Dev3/PFI1")};
    EXPECT_EQ(left, c.left) << c.what;
  }

  // A device is named without a leading slash; with one it is refused as a device name, although
  // terminal names require it.
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyImmediateRoutesOnDevice(session, "/Dev1", st); }), -89130);
  // Strict mode turns the removal of a missing route from a success into -89131. It is switched on
  // after the loop because the last case there expects 0 for the same call.
  meroStandIn::sim<void(int32_t)>("sim_meroSetStrictRemoval")(1);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyImmediateRoute(session, "/Dev1/PFI9", "/Dev1/PFI8", st); }),
            -89131);
  const qxmeroapi_Session ordinary = open(false);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyImmediateRoutesToDest(ordinary, "/Dev1/PFI1", st); }), -89168)
      << "immediate removals need an immediate session";
}

TEST_F(RouteManagerModelTest, EndingASessionReleasesItsRoutes) {
  const qxmeroapi_Session immediate = open(true);
  const qxmeroapi_Session ordinary = open(false);
  ASSERT_EQ(connect(immediate, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
  OwnedStatus status;
  // Both calls share one status on purpose: if calculating fails, reserving does nothing and the
  // first code survives, so a single check covers the two.
  const qxmeroapi_RouteId id = lib->calculateRoute(ordinary, "/Dev1/FLOAT", "/Dev1/PFI1", nullptr, status.get());
  lib->reserveRoute(ordinary, id, status.get());
  ASSERT_EQ(status.status.code, 0);

  lib->destroySession(immediate);
  lib->destroySession(ordinary);
  // terminalHeldBy gives the session that holds the terminal, or 0 for none. One line was held by
  // an immediate route and the other by a reservation, so both ways of holding are covered.
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PXI_Trig0"), 0u);
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI1"), 0u);
  const qxmeroapi_Session next = open(true);
  EXPECT_EQ(connect(next, "/Dev1/PFI2", "/Dev1/PXI_Trig0"), 0);

  // destroySession takes no status, so a repeated end can be seen only in the counters: both calls
  // count for the session, and the second also counts as a call on an invalid object.
  lib->destroySession(ordinary);
  EXPECT_EQ(meroStandIn::destroySessionCalls(ordinary), 2u);
  EXPECT_EQ(meroStandIn::invalidObjectCalls(), 1u) << "a second end of a session is noticed";
}

TEST_F(RouteManagerModelTest, ReservationsAcrossSessions) {
  const qxmeroapi_Session a = open(false);
  const qxmeroapi_Session b = open(false);
  OwnedStatus status;
  // Both routes end on /Dev1/PFI0, so they can exist side by side as calculated routes but cannot
  // be reserved at the same time.
  const qxmeroapi_RouteId ra = lib->calculateRoute(a, "/Dev1/FLOAT", "/Dev1/PFI0", nullptr, status.get());
  const qxmeroapi_RouteId rb = lib->calculateRoute(b, "/Dev1/PXI_Trig3", "/Dev1/PFI0", nullptr, status.get());
  ASSERT_EQ(status.status.code, 0) << "calculating reserves nothing";
  EXPECT_NE(ra, rb);

  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->reserveRoute(a, ra, st); }), 0);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->reserveRoute(b, rb, st); }), -89137);
  // The refused reservation leaves the route calculated (1), so the same id can be reserved later
  // without calculating it again.
  EXPECT_EQ(meroStandIn::routeState(b, rb), 1);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->programRoute(a, ra, st); }), 0);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->unprogramRoute(a, ra, st); }), 0);
  // Unprogramming goes back one step, to reserved (2). The line stays held until unreserveRoute,
  // which is why b can reserve only after that call.
  EXPECT_EQ(meroStandIn::routeState(a, ra), 2);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->unreserveRoute(a, ra, st); }), 0);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->reserveRoute(b, rb, st); }), 0) << "the line is free again";
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI0"), b);

  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->reserveRoute(a, rb, st); }), -89168) << "a route of another session";
  // The route is still reserved here; it can be destroyed without being unreserved first.
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyRoute(b, rb, st); }), 0);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->destroyRoute(b, rb, st); }), -89168) << "released twice";
  const qxmeroapi_Session immediate = open(true);
  // ra still exists as a calculated route of session a, so the refusal comes from the session it
  // is used with, not from a stale id.
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->reserveRoute(immediate, ra, st); }), -89168);
}

TEST_F(RouteManagerModelTest, DeviceResetBetweenInitiateAndComplete) {
  const qxmeroapi_Session resetter = open(false);
  const qxmeroapi_Session other = open(false);
  const qxmeroapi_Session immediate = open(true);
  auto initiate = [&](qxmeroapi_Session s, const char* device) {
    return codeOf([&](qxerr_Status* st) { lib->initiateDeviceReset(s, device, st); });
  };
  auto complete = [&](qxmeroapi_Session s, const char* device) {
    return codeOf([&](qxerr_Status* st) { lib->completeDeviceReset(s, device, st); });
  };

  EXPECT_EQ(initiate(immediate, "Dev1"), -89168) << "a reset needs an ordinary session";
  EXPECT_EQ(initiate(resetter, "/Dev1"), -89130);
  // Completing is tied to the session that initiated the reset, so it is refused both before a
  // reset has begun and, further down, from another session.
  EXPECT_EQ(complete(resetter, "Dev1"), -89168) << "nothing initiated";
  ASSERT_EQ(initiate(resetter, "Dev1"), 0);
  EXPECT_TRUE(meroStandIn::deviceResetting("DEV1"));
  EXPECT_EQ(initiate(other, "dev1"), -89140) << "one reset at a time";
  // Only the device in reset is closed: the next line connects two terminals of Dev2 from the same
  // source. Once the reset completes, this same request succeeds.
  EXPECT_EQ(connect(immediate, "/Dev2/PFI0", "/Dev1/PFI1"), -89140) << "no routes to a device in reset";
  EXPECT_EQ(connect(immediate, "/Dev2/PFI0", "/Dev2/PFI1"), 0);
  EXPECT_EQ(complete(other, "Dev1"), -89168) << "completed on another session";
  EXPECT_EQ(complete(resetter, "Dev1"), 0);
  EXPECT_FALSE(meroStandIn::deviceResetting("Dev1"));
  EXPECT_EQ(meroStandIn::deviceResetCount("Dev1"), 1u);
  EXPECT_EQ(connect(immediate, "/Dev2/PFI0", "/Dev1/PFI1"), 0);

  // A caller that fails between the two calls and ends its session leaves
  // no device stuck in reset.
  ASSERT_EQ(initiate(other, "Dev3"), 0);
  // Ending the session drops its open reset instead of completing it, so the device is usable
  // again but its reset count stays 0.
  lib->destroySession(other);
  EXPECT_FALSE(meroStandIn::deviceResetting("Dev3"));
  EXPECT_EQ(meroStandIn::deviceResetCount("Dev3"), 0u);
}

TEST_F(RouteManagerModelTest, StatusConventionAndInjectedFailures) {
  const qxmeroapi_Session session = open(true);

  // A status that already holds an error makes a call do nothing.
  OwnedStatus failed;
  // The code and text set here must come back untouched, and no route may appear, which shows that
  // the call returned before doing any work.
  qxerr_setCode(failed.get(), -52005);
  qxerr_setJson(failed.get(), "{\"first\":1}");
  lib->calculateRoute(session, "/Dev1/PFI0", "/Dev1/PFI1", nullptr, failed.get());
  EXPECT_EQ(failed.status.code, -52005);
  EXPECT_EQ(failed.text(), "{\"first\":1}");
  EXPECT_EQ(meroStandIn::routeCount(session), 0u);

  // Skip one call, then fail two, then succeed; a failed call changes nothing.
  meroStandIn::injectFailure("calculateRoute", -89126, 1, 2);
  EXPECT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PFI1"), 0);
  EXPECT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PFI2"), -89126);
  EXPECT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PFI3"), -89126);
  EXPECT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PFI4"), 0);
  EXPECT_EQ(meroStandIn::routeCount(session), 2u);

  OwnedStatus warned;
  // The code is positive, which makes it a warning: it is reported in the status but the route is
  // still made. The defaults apply it to the next call only.
  meroStandIn::injectFailure("calculateRoute", 0x3FFA4064);
  lib->calculateRoute(session, "/Dev1/PFI0", "/Dev1/PFI5", nullptr, warned.get());
  EXPECT_EQ(warned.status.code, 0x3FFA4064);
  EXPECT_TRUE(meroStandIn::hasImmediateRoute(session, "/Dev1/PFI0", "/Dev1/PFI5")) << "a warning does not stop the call";

  // The detail is written through the caller's record.
  OwnedStatus status;
  lib->calculateRoute(session, "/Dev1/PFI0", "PXI_Trig0", nullptr, status.get());
  EXPECT_EQ(status.status.code, -89129);
  EXPECT_EQ(status.text(), "{\"qxmeroapi_debug\":{\"func\":\"calculateRoute\",\"message\":\"invalid destination terminal\"}}");
  // Calls the control function directly because the injectFailure helper asserts a result of 0,
  // while here the refusal, -1, is what is expected.
  EXPECT_EQ(meroStandIn::sim<int32_t(const char*, int32_t, uint32_t, int32_t)>("sim_meroInjectFailure")(
                "destroySession", -1, 0, 1),
            -1)
      << "an entry point without status cannot fail";
}

TEST_F(RouteManagerModelTest, RouteAttributesTravelWithTheRoute) {
  const qxmeroapi_Session session = open(true);
  OwnedStatus status;
  // One status runs through the whole chain of calls, so the first failure stops the rest and is
  // reported by the single check after the destroy.
  qxmeroapi_RouteAttributes attributes = lib->RouteAttributes_new(status.get());
  lib->RouteAttributes_setLifetime(attributes, 1, status.get());
  // The sets returned by the getters belong to the attributes object: they are not released one by
  // one, and destroying the attributes leaves none alive.
  lib->RouteConstraints_setBoolConstraint(lib->RouteAttributes_getConstraints(attributes), "inversionNeeded", false,
                                          status.get());
  lib->RouteModifiers_setStringModifier(lib->RouteAttributes_getOptionalModifiers(attributes), "EdgePreference",
                                        "PreferTrigger", status.get());
  lib->RouteModifiers_setStringModifier(lib->RouteAttributes_getDestinationRequiredModifiers(attributes), "SyncClk",
                                        "SyncClkDivided1", status.get());
  // A second request for a set adds to the same set.
  lib->RouteModifiers_setStringModifier(lib->RouteAttributes_getDestinationRequiredModifiers(attributes), "SyncEdge",
                                        "Falling", status.get());
  lib->calculateRoute(session, "/Dev1/PFI0", "/Dev1/PXI_Trig3", attributes, status.get());
  lib->RouteAttributes_destroy(attributes);
  ASSERT_EQ(status.status.code, 0) << status.text();

  // Read after the attributes were destroyed, so the route must keep its own record of them. The
  // two destination modifiers share one set, in the order they were added.
  EXPECT_EQ(meroStandIn::immediateRouteAttributes(session, "/Dev1/PFI0", "/Dev1/PXI_Trig3"),
            "lifetime=1; constraints{inversionNeeded=false}; optionalModifiers{EdgePreference=PreferTrigger}; "
            "destinationRequiredModifiers{SyncClk=SyncClkDivided1,SyncEdge=Falling}");
  EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);

  // Freed objects are refused, never touched.
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->RouteAttributes_setLifetime(attributes, 0, st); }), -89168);
  EXPECT_EQ(codeOf([&](qxerr_Status* st) { lib->calculateRoute(session, "/Dev1/PFI0", "/Dev1/PFI1", attributes, st); }),
            -89168);
  lib->RouteAttributes_destroy(attributes);
  EXPECT_EQ(meroStandIn::invalidObjectCalls(), 3u);

  // Constraints and modifiers are different kinds of set.
  qxmeroapi_RouteAttributes other = lib->RouteAttributes_new(status.get());
  // The cast gets past the compiler with a live set of the wrong kind, so the refusal shows that
  // the manager checks the kind of an object and not just whether it exists.
  auto* constraintsAsModifiers = reinterpret_cast<qxmeroapi_RouteModifiers>(lib->RouteAttributes_getConstraints(other));
  EXPECT_EQ(codeOf([&](qxerr_Status* st) {
              lib->RouteModifiers_setStringModifier(constraintsAsModifiers, "SyncClk", "x", st);
            }),
            -89168);
  lib->RouteAttributes_destroy(other);
}

TEST_F(RouteManagerModelTest, BrowsingDevicesAndTerminals) {
  const qxmeroapi_Session session = open(true);
  // No devices are added in this test, so the manager lists the terminals it has met: the two ends
  // of this route and the one added by hand on the next line.
  ASSERT_EQ(connect(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0"), 0);
  ASSERT_EQ(meroStandIn::sim<int32_t(const char*)>("sim_meroAddTerminal")("/Dev2/ClkIn"), 0);
  OwnedStatus status;
  // The number marks the state at this moment. Asked at once, nothing has changed; asked again at
  // the end, after the route has been removed, it reports a change.
  const uint32_t change = lib->getSystemChangeNumber(session, status.get());
  EXPECT_FALSE(lib->hasTerminalInformationChanged(session, change, status.get()));

  std::vector<std::string> seen;
  qxmeroapi_DeviceContainer devices = lib->getRoutableDevices(session, status.get());
  // Iterators are not released on their own, only the containers they came from. The live object
  // count of 0 at the end holds with just the containers and strings destroyed.
  for (auto* device = lib->DeviceContainer_begin(devices); !lib->DeviceIterator_isEnd(device, status.get());
       lib->DeviceIterator_next(device)) {
    char* name = lib->DeviceIterator_getDeviceName(device, status.get());
    qxmeroapi_TerminalContainer terminals = lib->DeviceIterator_getTerminalContainer(device, status.get());
    for (auto* terminal = lib->TerminalContainer_begin(terminals); !lib->TerminalIterator_isEnd(terminal, status.get());
         lib->TerminalIterator_next(terminal)) {
      char* fullName = nullptr;
      bool inUse = false;
      lib->TerminalIterator_getStringAttribute(terminal, "fullName", &fullName, status.get());
      lib->TerminalIterator_getBoolAttribute(terminal, "inUse", &inUse, status.get());
      seen.push_back(std::string(name) + ": " + fullName + (inUse ? " in use" : ""));
      // Strings handed out by the library go back through destroyString. The vector keeps its own
      // copy, built before this call.
      lib->destroyString(fullName);
    }
    lib->TerminalContainer_destroy(terminals);
    lib->destroyString(name);
  }
  lib->DeviceContainer_destroy(devices);
  ASSERT_EQ(status.status.code, 0) << status.text();
  EXPECT_EQ(seen, (std::vector<std::string>{"Dev1: /Dev1/PFI0", "Dev1: /Dev1/PXI_Trig0 in use", "Dev2: /Dev2/ClkIn"}));

  size_t count = 0;
  char** names = lib->getTerminalNamesAndAttributesForDevice(session, "Dev1", &count, status.get());
  // An ASSERT, because the lines below index the array. The count leaves out the closing null
  // entry, so names[2] is still a valid read.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "PFI0");
  EXPECT_STREQ(names[1], "PXI_Trig0");
  EXPECT_EQ(names[2], nullptr);
  lib->destroyStringArray(names);
  EXPECT_TRUE(lib->areTerminalURIsEqual(session, "/dev1/pfi0", "/Dev1/PFI0", status.get()));
  // A malformed name is an answer here and not an error: the result is false and the shared status
  // stays 0, as the check near the end confirms.
  EXPECT_FALSE(lib->validateTerminalURI(session, "PFI0", status.get()));
  EXPECT_EQ(lib->calculateResetTerminal(session, "/Dev1/PXI_Trig0", nullptr, status.get()), 1u);
  // Resetting a terminal removes the route that ends on it, here the only one in the session.
  lib->resetTerminal(session, "/Dev1/PXI_Trig0", nullptr, status.get());
  EXPECT_EQ(meroStandIn::routeCount(session), 0u);
  EXPECT_TRUE(lib->hasTerminalInformationChanged(session, change, status.get()));
  EXPECT_EQ(status.status.code, 0) << status.text();
  EXPECT_EQ(meroStandIn::liveObjectCount(), 0u);
  EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
}

}  // namespace
