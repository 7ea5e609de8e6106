// Route sessions and routes over the stand-in route manager: each library
// session and route is ended exactly once, failures of creation carry the
// library's status, and the release of a route never throws.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MeroStandIn.h"
#include "support/Exception.h"
#include "unit/support/StatusJson.h"
#include "support/ThrowingStatus.h"
#include "support/mero/ImmediateSession.h"
#include "support/mero/Route.h"
#include "support/mero/RouteSessionPair.h"
#include "support/mero/Session.h"
#include "support/mero/loadMeroLib.h"
#include "support/qxsdbg.h"

namespace {

using qxmeroapi::dynlib::MeroLibInterface;
using Lines = std::vector<std::string>;

class MeroOwnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = qxmeroapi::dynlib::loadMeroLib();
    lib = &library->interface();
    meroStandIn::reset();
  }
  static std::string destroyed(uint64_t handle) { return "destroySession(" + std::to_string(handle) + ")"; }

  std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> library;
  MeroLibInterface* lib = nullptr;
};

TEST_F(MeroOwnersTest, EachKindOfSessionIsEndedExactlyOnceWithItsHandle) {
  // The handles are copied out because the session objects are gone when their ends are counted.
  uint64_t normal = 0;
  uint64_t immediate = 0;
  {
    tamsa::mero::Session session(lib);
    tamsa::mero::ImmediateSession immediateSession(lib);
    normal = session.handle;
    immediate = immediateSession.handle;
    EXPECT_NE(normal, immediate);
    EXPECT_EQ(meroStandIn::sessionState(normal), 1);
    EXPECT_EQ(meroStandIn::sessionState(immediate), 2);
    EXPECT_EQ(session.lib, lib);
    EXPECT_EQ(meroStandIn::destroySessionCalls(normal), 0u);
  }
  EXPECT_EQ(meroStandIn::destroySessionCalls(normal), 1u);
  EXPECT_EQ(meroStandIn::destroySessionCalls(immediate), 1u);
  // Locals are destroyed in reverse order, so the immediate session, declared last, ends first.
  EXPECT_EQ(meroStandIn::calls(),
            (Lines{"createSession()", "createImmediateSession()", destroyed(immediate), destroyed(normal)}));
}

TEST_F(MeroOwnersTest, FailedCreationThrowsTheLibrarysStatusAndEndsNothing) {
  struct Case {
    const char* entryPoint;
    int32_t code;
    std::function<void()> create;
  };
  const Case cases[] = {
      {"createSession", -89130, [&] { tamsa::mero::Session session(lib); }},
      {"createImmediateSession", -89168, [&] { tamsa::mero::ImmediateSession session(lib); }},
  };
  for (const Case& c : cases) {
    meroStandIn::reset();
    meroStandIn::injectFailure(c.entryPoint, c.code);
    try {
      // The constructor throws, so no object comes to exist and no destructor runs. An attempt to
      // end the session anyway would show in the destroySession count below.
      c.create();
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
      ADD_FAILURE() << c.entryPoint << ": no exception";
    } catch (const qxerr::Exception& e) {
      EXPECT_EQ(e.code(), c.code);
      // The library's own detail, with nothing added on the way.
      EXPECT_EQ(std::string(e.what()),
                std::string("{\"qxmeroapi_debug\":{\"func\":\"") + c.entryPoint +
                    "\",\"message\":\"injected failure\"}}");
    }
    EXPECT_EQ(meroStandIn::callsTo("destroySession"), 0u) << c.entryPoint;
  }
}

TEST_F(MeroOwnersTest, AWarningFromTheLibraryIsNotThrown) {
  // The code is positive, 1073365092, and so a warning; the injected errors that do throw are
  // negative. The session must be created in spite of it.
  meroStandIn::injectFailure("createSession", 0x3FFA4064);
  tamsa::mero::Session session(lib);
  EXPECT_EQ(meroStandIn::sessionState(session.handle), 1);
}

// The pattern of a clock or future time event on a terminal: calculate,
// own at once under a shared pointer, reserve, program; the last owner
// releases the route before the session goes.
TEST_F(MeroOwnersTest, ReservedRouteIsReleasedByItsLastOwnerOnly) {
  // Held by a pointer so that the test can end the session by hand, after the route.
  auto session = std::make_unique<tamsa::mero::Session>(lib);
  const uint64_t handle = session->handle;
  uint32_t id = 0;
  {
    qxerr::ThrowingStatus status;
    id = lib->calculateRoute(handle, "/Dev1/FLOAT", "/Dev1/PFI0", nullptr, &status);
  }
  std::vector<std::shared_ptr<tamsa::mero::Route>> routes;
  routes.push_back(tamsa::mero::Route::makeShared(lib, handle, id));
  EXPECT_EQ(meroStandIn::callsTo("destroyRoute"), 0u) << "making a route object calls nothing";
  // Reserving and programming are separate passes, so all routes are reserved before the first is
  // programmed. Programming an unreserved route fails with -89140.
  for (const auto& route : routes) {
    qxerr::ThrowingStatus status;
    lib->reserveRoute(route->session, route->routeId, &status);
  }
  for (const auto& route : routes) {
    qxerr::ThrowingStatus status;
    lib->programRoute(route->session, route->routeId, &status);
  }
  EXPECT_EQ(meroStandIn::routeState(handle, id), 3);
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI0"), handle);

  // The route now has two owners. Clearing the vector drops one of them, and the release must wait
  // for the other.
  auto copy = routes.front();
  routes.clear();
  EXPECT_EQ(meroStandIn::callsTo("destroyRoute"), 0u) << "a copy still owns the route";
  copy.reset();
  EXPECT_EQ(meroStandIn::callsTo("destroyRoute"), 1u);
  EXPECT_EQ(meroStandIn::routeState(handle, id), 0);
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI0"), 0u);

  session.reset();
  const Lines log = meroStandIn::calls();
  EXPECT_EQ(log.back(), destroyed(handle));
  // destroyRoute needs a session that is still open, so it has to stand directly before
  // destroySession at the end of the log.
  EXPECT_EQ(log[log.size() - 2], "destroyRoute(" + std::to_string(handle) + ", " + std::to_string(id) + ")");
  EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
}

// The output hook receives no context argument, so recordLine reaches the test's list through this
// pointer.
std::vector<std::string>* debugLines = nullptr;
void recordLine(const char* line) { debugLines->emplace_back(line); }

TEST_F(MeroOwnersTest, FailingDestroyRouteStillFreesTheRouteAndThrowsNothing) {
  tamsa::mero::Session session(lib);
  std::vector<std::string> lines;
  debugLines = &lines;
  const auto savedOutput = qxsdbg_settings.output;
  qxsdbg_settings.output = recordLine;

  // The library writes a detail into the record, which must be freed (the
  // leak checker of the sanitizer build sees it otherwise).
  meroStandIn::injectFailure("destroyRoute", -89168, 0, -1);
  // No route with this id was calculated, which does not matter: making a Route calls nothing, and
  // the injected failure answers its release. The route's scope ends inside the macro, so the
  // release runs under the check.
  EXPECT_NO_THROW({ tamsa::mero::Route route(lib, session.handle, 0x80000042u); });

  // Also while another exception unwinds the stack.
  EXPECT_THROW(
      {
        auto route = std::make_shared<tamsa::mero::Route>(lib, session.handle, 0x80000043u);
        throw std::runtime_error("operation failed");
      },
      std::runtime_error);
  // Restored before the assertions, because ASSERT_EQ can leave the test and the hook would then
  // write to a list that is gone.
  qxsdbg_settings.output = savedOutput;

  EXPECT_EQ(meroStandIn::callsTo("destroyRoute"), 2u);
  ASSERT_EQ(lines.size(), 2u) << "each dropped failure leaves a debug line";
  EXPECT_NE(lines[0].find("destroyRoute"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("-89168"), std::string::npos) << lines[0];
}

// The timing card's reset: a complete new pair first (immediate, then
// ordinary), then the old pair goes, ordinary session first.
TEST_F(MeroOwnersTest, ReplacingThePairBuildsTheNewOneBeforeEndingTheOldOne) {
  auto pair = std::make_unique<tamsa::mero::RouteSessionPair>(lib);
  // Both handles are saved now, as replace destroys the objects that hold them.
  const uint64_t oldImmediate = pair->immediate.handle;
  const uint64_t oldNormal = pair->normal.handle;
  // Empties the log but leaves the sessions open, so that the log shows the work of replace alone.
  meroStandIn::clearCalls();

  tamsa::mero::RouteSessionPair::replace(pair, lib);
  EXPECT_EQ(meroStandIn::calls(), (Lines{"createImmediateSession()", "createSession()", destroyed(oldNormal),
                                         destroyed(oldImmediate)}));
  EXPECT_EQ(meroStandIn::sessionState(pair->immediate.handle), 2);
  EXPECT_EQ(meroStandIn::sessionState(pair->normal.handle), 1);

  const uint64_t newImmediate = pair->immediate.handle;
  const uint64_t newNormal = pair->normal.handle;
  meroStandIn::clearCalls();
  // A pair ends in the reverse of its creation order, the ordinary session first.
  pair.reset();
  EXPECT_EQ(meroStandIn::calls(), (Lines{destroyed(newNormal), destroyed(newImmediate)}));
}

TEST_F(MeroOwnersTest, FailingOrdinarySessionEndsTheImmediateOneBeforeTheErrorLeaves) {
  meroStandIn::injectFailure("createSession", -89130);
  try {
    // The immediate session is complete when the ordinary one fails. As a finished part of an
    // unfinished object it is destroyed during unwinding, while the pair's own destructor does not
    // run.
    tamsa::mero::RouteSessionPair pair(lib);
    FAIL() << "no exception";
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -89130);
    const Lines log = meroStandIn::calls();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "createImmediateSession()");
    EXPECT_EQ(log[1], "createSession()");
    // The pair did not come to exist, so the handle cannot be read from it. rfind from position 0
    // tests that the line starts with the call's name.
    EXPECT_EQ(log[2].rfind("destroySession(", 0), 0u) << "the immediate session is ended before the catch";
  }
  EXPECT_EQ(meroStandIn::sessionState(0), 0);
  EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
}

TEST_F(MeroOwnersTest, FailedReplacementKeepsTheInstalledPair) {
  auto pair = std::make_unique<tamsa::mero::RouteSessionPair>(lib);
  const uint64_t oldImmediate = pair->immediate.handle;
  const uint64_t oldNormal = pair->normal.handle;
  meroStandIn::clearCalls();
  meroStandIn::injectFailure("createSession", -89140);

  // The new pair is built in full before the installed one is given up, so a throw from its
  // constructor leaves pair untouched.
  EXPECT_THROW(tamsa::mero::RouteSessionPair::replace(pair, lib), qxerr::Exception);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->immediate.handle, oldImmediate);
  EXPECT_EQ(pair->normal.handle, oldNormal);
  EXPECT_EQ(meroStandIn::sessionState(oldNormal), 1);
  const Lines log = meroStandIn::calls();
  // The three calls are the new immediate session, the failing ordinary one, and the end of the
  // new immediate session.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[2], destroyed(oldImmediate)) << "only the half-built new pair is ended";
  EXPECT_EQ(log[2].rfind("destroySession(", 0), 0u);
}

}  // namespace
