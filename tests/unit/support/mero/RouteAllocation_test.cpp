// A route whose shared owner cannot be allocated is released in the
// library before the failure propagates. This program replaces the global
// allocation functions so that one allocation can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "MeroStandIn.h"
#include "support/ThrowingStatus.h"
#include "support/mero/Route.h"
#include "support/mero/Session.h"
#include "support/mero/loadMeroLib.h"

// The replacement pair below is matched, but g++ cannot see that through
// inlining at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> failNextAllocation{false};
}  // namespace

void* operator new(std::size_t size) {
  if (failNextAllocation.exchange(false)) throw std::bad_alloc();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

TEST(RouteAllocationTest, RouteIsReleasedWhenItsSharedOwnerCannotBeMade) {
  auto library = qxmeroapi::dynlib::loadMeroLib();
  auto* lib = &library->interface();
  meroStandIn::reset();
  tamsa::mero::Session session(lib);
  uint32_t id = 0;
  {
    qxerr::ThrowingStatus status;
    id = lib->calculateRoute(session.handle, "/Dev1/FLOAT", "/Dev1/PFI0", nullptr, &status);
  }
  ASSERT_EQ(meroStandIn::routeState(session.handle, id), 1);

  failNextAllocation = true;
  EXPECT_THROW(tamsa::mero::Route::makeShared(lib, session.handle, id), std::bad_alloc);
  EXPECT_EQ(meroStandIn::routeState(session.handle, id), 0);
  EXPECT_EQ(meroStandIn::callsTo("destroyRoute"), 1u);
}

}  // namespace
