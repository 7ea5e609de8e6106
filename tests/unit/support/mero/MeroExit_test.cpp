// A registered session that keeps the route library loaded and a route
// session open is destroyed at exit while the library is still whole,
// whether or not a session was registered before the library was loaded.
// The stand-in aborts when it is called after its own exit clean-up and
// reports sessions that nobody ended by then.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../api/IdleSession.h"
#include "api/Globals.h"
#include "api/SessionDebugPrintOnly.h"
#include "common/ExitingChild.h"
#include "support/mero/Session.h"
#include "support/mero/loadMeroLib.h"

namespace {

// As a device session holds them: the route session ends before the
// binding that unloads the library.
class RoutingSession : public IdleSession {
 public:
  RoutingSession() : library(qxmeroapi::dynlib::loadMeroLib()), route(&library->interface()) {}

 private:
  std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> library;
  tamsa::mero::Session route;
};

void registerPrintOnly() { tamsa::getSessionDB().registerSession(std::make_shared<tamsa::SessionDebugPrintOnly>()); }

void registerRouting() { tamsa::getSessionDB().registerSession(std::make_shared<RoutingSession>()); }

void expectTornDownAtExit(void (*first)(), void (*second)()) {
  const exitingchild::Result child = exitingchild::runAndExit([&] {
    first();
    second();
    return 0;
  });
  EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
  EXPECT_NE(child.output.find("{ ~SessionDebugPrintOnly"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("qxmeroapi:"), std::string::npos) << child.output;
}

TEST(MeroExit, RoutingSessionRegisteredAfterAnother) { expectTornDownAtExit(registerPrintOnly, registerRouting); }

TEST(MeroExit, RoutingSessionRegisteredFirst) { expectTornDownAtExit(registerRouting, registerPrintOnly); }

}  // namespace
