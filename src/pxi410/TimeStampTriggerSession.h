#pragma once

// Trigger time stamping on an input terminal. It holds no route; its stop
// disables the time stamping.
//
// A terminal has at most one time-stamping use in the process, however
// it is spelt and whichever session asks: a second enabling would re-arm
// the input and drop the stamps the first use is waiting for. The use
// claims the terminal's proxy, which the terminal cache shares among all
// names and sessions, before it touches the input, and gives the claim up
// once its time stamping is off or it goes.
//
// The reads of a use end with it: the stop first wakes every read waiting
// on the use and keeps each from taking another record, so that a read
// still holding the sub-session never takes the stamps of the terminal's
// next use.

#include <cstdint>
#include <mutex>

#include "pxi410/TerminalSession.h"
#include "pxi410/UseEnd.h"

namespace tamsa::pxi410 {

class TimeStampTriggerSession : public TerminalSession {
public:
    // Fails, with the errno status, when the use's end cannot be had.
    TimeStampTriggerSession() = default;
    // Disables active time stamping, dropping a failure, gives up the
    // claim, then releases the terminal.
    ~TimeStampTriggerSession() override;

    // Claims `terminal` (set before) for this use; false, with nothing
    // changed, while another use holds it.
    bool claimTerminal();
    // Ends the reads, then disables; the claim goes once that succeeded.
    void stop() override;
    // One read of the terminal for this use; false, with nothing read,
    // once the use has ended.
    bool read(uint64_t count, TriggerTimestampRecord* records, uint64_t& got, double timeout);

    // The lock of the process's claims, for a test that holds it as a
    // thread stopped inside a claim would.
    static std::mutex& claimsMutex() noexcept;

private:
    void releaseClaim() noexcept;

    bool claimed = false;
    UseEnd readsEnd;
};

}  // namespace tamsa::pxi410
