#include "support/qxkore/tTrace.h"

#include "support/qxkore/tConsoleTraceDestination.h"

namespace tamsa::nQXKORE000 {

tTrace::tTrace(iTraceDestination* traceDestination) noexcept : destination(traceDestination), live(true) {}

tTrace::~tTrace() {
  live = false;
  if (mutex) {
    pthread_mutex_destroy(mutex);
    delete mutex;
  }
  (void)levelMask;
  (void)options;
}

namespace {
// The trace object's destruction is registered first, so at exit the
// destination goes first; the trace object never calls it then.
extern tConsoleTraceDestination gConsoleDestination;
tTrace gTrace(&gConsoleDestination);
tConsoleTraceDestination gConsoleDestination;
}  // namespace

tTrace& tTrace::instance() noexcept { return gTrace; }

iTraceDestination& tTrace::consoleDestination() noexcept { return gConsoleDestination; }

}  // namespace tamsa::nQXKORE000
