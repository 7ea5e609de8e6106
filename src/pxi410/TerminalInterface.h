#pragma once

// One terminal of a 410 board as the session sees it: outputs (future time
// events and clocks) and inputs (trigger time stamps, IRIG-B) over the
// terminal's file of the kernel driver. Failures are thrown as
// qxerr::Exception.

#include <cstdint>
#include <memory>
#include <string>

#include "pxi410/DriverProtocol.h"

namespace tamsa::pxi410 {

class UseEnd;

class TerminalInterface {
public:
    // Makes the terminal objects of a session's board.
    class Factory {
    public:
        virtual ~Factory() = default;
        // A terminal on the terminal file at `path`.
        virtual std::unique_ptr<TerminalInterface> create(const std::string& path) = 0;
    };

    virtual ~TerminalInterface() = default;

    // Turns the terminal's output on unless it already is.
    virtual void enableFutureTimeEvent() = 0;
    virtual void disableFutureTimeEvent() = 0;
    // The output takes `level` at board time `time` (ns).
    virtual void createFutureTimeEvent(uint64_t time, uint32_t level) = 0;
    virtual void clearFutureTimeEvents() = 0;
    // bufferSize: capacity of the driver's time-stamp buffer, at least 1.
    virtual void enableTriggerTimestamp(uint32_t edge, uint32_t decimation, int32_t bufferSize) = 0;
    virtual void disableTriggerTimestamp() = 0;
    // Waits at most `timeout` seconds and reads at most `count` records into
    // `records`; none within the time-out fails with tamsaerr_driverTimeout.
    virtual void readTriggerTimestamp(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                      double timeout) = 0;
    // As readTriggerTimestamp, but none within the time-out reads 0 records.
    virtual void readTriggerTimestampNoWait(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                            double timeout) = 0;
    // A clock from board time `start` to `stop` (all ones: never).
    virtual void createClock(uint64_t start, uint64_t stop, uint32_t highTicks, uint32_t lowTicks) = 0;
    virtual void clearClock() = 0;
    virtual void enableIrig(uint8_t value) = 0;
    virtual void disableIrig() = 0;
    virtual void readIrigTimestamp(uint64_t& timestamp) = 0;
    // Time-stamp records waiting in the driver.
    virtual void getAvailableTimestamps(uint32_t& count) = 0;
    // Edge 0, every edge stamped, a buffer of 1000 records.
    virtual void enableDefaultTriggerTimestamp() = 0;
    virtual void disableDefaultTriggerTimestamp() = 0;
    virtual void readTriggerTimestampBase(bool returnEmptyOnTimeout, uint64_t count, TriggerTimestampRecord* records,
                                          uint64_t& read, double timeout) = 0;
    // As readTriggerTimestamp for the time-stamping use `end` belongs to,
    // which may end meanwhile: then it reads nothing more and returns
    // false at once. The records it returns true with were read while the
    // use was open. This default sees the end only before and after its
    // readTriggerTimestamp and then drops what that read; a terminal with
    // a descriptor waits on the end's beside it.
    virtual bool readTriggerTimestampOfUse(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                           double timeout, UseEnd& end);
};

}  // namespace tamsa::pxi410
