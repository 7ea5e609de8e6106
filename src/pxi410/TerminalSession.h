#pragma once

// One use of one terminal by a 410 session: a clock or future time events
// on an output, or trigger time stamping on an input. It keeps the
// terminal's proxy, the routes reserved to the terminal and whether the
// output or input runs; ending it stops what it started and releases the
// routes, then the proxy.
//
// A sub-session is created empty and filled step by step by the operation
// that makes it; it is owned through shared references (the operation,
// then its map entry, and a read for its length). Destruction runs the
// stop sequence when the sub-session is active, with every failure
// dropped, so that it never fails.

#include <memory>
#include <vector>

#include "pxi410/TerminalInterface.h"
#include "support/mero/Route.h"

namespace tamsa::pxi410 {

class TerminalSession {
public:
    TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    // Releases the routes in order, then the terminal. The kinds run their
    // stop sequence in their own destructors, before this one.
    virtual ~TerminalSession();

    // Ends what runs on the terminal; nothing when not active. A failure is
    // thrown; `active` then tells whether the terminal may still run.
    virtual void stop() = 0;

    // reserveRoute, respectively programRoute, of every route in order; the
    // first error of the route library is thrown at once.
    void reserveRoutes();
    void programRoutes();

    std::shared_ptr<TerminalInterface> terminal;
    std::vector<std::shared_ptr<mero::Route>> routes;
    bool active = false;

protected:
    // For the kinds' destructors: stop() with every failure dropped.
    void stopIgnoringFailures() noexcept;
    // The stop sequence of an output, whose first step clears what the kind
    // wrote: that step, an event at time 0 with level 0, 10 ms for it to
    // take effect, then the output disabled. When one of the first three
    // steps fails, the output is disabled before the failure passes on.
    // The output is disabled exactly once; `active` turns false only once
    // that succeeded.
    void stopOutput(void (TerminalInterface::*clear)());
};

}  // namespace tamsa::pxi410
