#pragma once

// One terminal file of the timing card's kernel driver, opened read-write
// and non-blocking: requests, 32-byte commands written to it and 16-byte
// time-stamp records read from it after poll. It holds the descriptor and
// nothing else; no lock. Two readers that both see records waiting do not
// block each other: one gets them, the other reads none.

#include <cstdint>
#include <memory>
#include <string>

#include "pxi410/TerminalInterface.h"

namespace tamsa::pxi410 {

class TerminalProxy : public TerminalInterface {
public:
    class Factory : public TerminalInterface::Factory {
    public:
        std::unique_ptr<TerminalInterface> create(const std::string& path) override;
    };

    // Opens the file; a failure is thrown as the errno status.
    explicit TerminalProxy(const std::string& path);
    ~TerminalProxy() override;
    TerminalProxy(const TerminalProxy&) = delete;
    TerminalProxy& operator=(const TerminalProxy&) = delete;

    void enableFutureTimeEvent() override;
    void disableFutureTimeEvent() override;
    void createFutureTimeEvent(uint64_t time, uint32_t level) override;
    void clearFutureTimeEvents() override;
    void enableTriggerTimestamp(uint32_t edge, uint32_t decimation, int32_t bufferSize) override;
    void disableTriggerTimestamp() override;
    void readTriggerTimestamp(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                              double timeout) override;
    void readTriggerTimestampNoWait(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                    double timeout) override;
    void createClock(uint64_t start, uint64_t stop, uint32_t highTicks, uint32_t lowTicks) override;
    void clearClock() override;
    void enableIrig(uint8_t value) override;
    void disableIrig() override;
    void readIrigTimestamp(uint64_t& timestamp) override;
    void getAvailableTimestamps(uint32_t& count) override;
    void enableDefaultTriggerTimestamp() override;
    void disableDefaultTriggerTimestamp() override;
    // The time-out is refused (tamsaerr_invParameter) before poll when it is
    // negative, not a number or above 2147483647 ms.
    void readTriggerTimestampBase(bool returnEmptyOnTimeout, uint64_t count, TriggerTimestampRecord* records,
                                  uint64_t& read, double timeout) override;
    // One poll waits for records and for the end of the use together.
    bool readTriggerTimestampOfUse(uint64_t count, TriggerTimestampRecord* records, uint64_t& read, double timeout,
                                   UseEnd& end) override;

private:
    // readTriggerTimestampBase, and with `end` also the wait on the use's
    // end: false once the use has ended.
    bool readRecords(bool returnEmptyOnTimeout, uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                     double timeout, UseEnd* end);
    int send(unsigned long number, void* datum, const char* func) const;
    int send(unsigned long number, const char* func) const;
    void writeCommand(const TerminalCommand& command, const char* func) const;

    int32_t fd;
};

}  // namespace tamsa::pxi410
