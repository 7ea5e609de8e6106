/*
 * Drives one terminal through a single descriptor held from construction to destruction. Switches
 * and queries go out as ioctl requests, while events, clocks and the clearing of a clock are
 * fixed-size commands sent by writeCommand; a failed call becomes an exception. Reads of trigger
 * records all end in readRecords, which polls, looks for the end of the use and only then reads.
 * No on or off state is kept here: the driver holds it.
 */
#include "pxi410/TerminalProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <mutex>

#include "pxi410/DriverProtocol.h"
#include "pxi410/UseEnd.h"
#include "pxi410/translateErrno.h"
#include "support/Raise.h"
#include "tamsa.h"

namespace tamsa::pxi410 {

namespace {

constexpr int32_t kDefaultEdge = 0;
constexpr int32_t kDefaultDecimation = 1;
constexpr int32_t kDefaultBufferSize = 1000;
// The largest int, as poll takes its wait in int milliseconds: 2147483 s passes, 2147484 s is
// refused.
constexpr double kMaxTimeoutMs = 2147483647.0;
// Records one read may ask for without its byte count leaving ssize_t.
constexpr uint64_t kMaxRecordsPerRead =
    static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()) / sizeof(TriggerTimestampRecord);

}  // namespace

std::unique_ptr<TerminalInterface> TerminalProxy::Factory::create(const std::string& path)
{
    return std::make_unique<TerminalProxy>(path);
}

// O_NONBLOCK lets a read that finds the records already taken return EAGAIN instead of hanging;
// O_CLOEXEC keeps the descriptor out of programs started by exec. When opening fails the
// constructor throws, so the destructor never closes -1.
TerminalProxy::TerminalProxy(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
{
    if (fd < 0) {
        TAMSA_PXI410_RAISE_ERRNO("TerminalProxy");
    }
}

TerminalProxy::~TerminalProxy() { ::close(fd); }

// Returns the driver's non-negative result because it can be an answer, as with
// futureTimeEventState. `func` names the calling operation in the error.
int TerminalProxy::send(unsigned long number, void* datum, const char* func) const
{
    const int result = ::ioctl(fd, number, datum);
    if (result < 0) {
        TAMSA_PXI410_RAISE_ERRNO(func);
    }
    return result;
}

int TerminalProxy::send(unsigned long number, const char* func) const
{
    const int result = ::ioctl(fd, number);
    if (result < 0) {
        TAMSA_PXI410_RAISE_ERRNO(func);
    }
    return result;
}

void TerminalProxy::writeCommand(const TerminalCommand& command, const char* func) const
{
    // A short write sets no errno: a stale one must not name the failure.
    errno = 0;
    // One write must take the whole command; a partial one counts as failure and the rest is not
    // sent after it.
    if (::write(fd, &command, sizeof command) != static_cast<ssize_t>(sizeof command)) {
        TAMSA_PXI410_RAISE_ERRNO(func);
    }
}

void TerminalProxy::enableFutureTimeEvent()
{
    // A state above 0 means the output already runs, so a repeated call sends only this query.
    if (send(request::futureTimeEventState, "enableFutureTimeEvent") > 0) {
        return;
    }
    send(request::enableFutureTimeEvent, "enableFutureTimeEvent");
}

void TerminalProxy::disableFutureTimeEvent() { send(request::disableFutureTimeEvent, "disableFutureTimeEvent"); }

void TerminalProxy::createFutureTimeEvent(uint64_t time, uint32_t level)
{
    // Level comes before time here, the reverse of the parameters; a clock puts its start and stop
    // in these two places.
    const TerminalCommand command{TerminalCommand::kFutureTimeEvent, 0, level, time, 0, 0};
    writeCommand(command, "createFutureTimeEvent");
}

void TerminalProxy::clearFutureTimeEvents() { send(request::clearFutureTimeEvents, "clearFutureTimeEvents"); }

void TerminalProxy::enableTriggerTimestamp(uint32_t edge, uint32_t decimation, int32_t bufferSize)
{
    // Checked before the cast below, which would turn -1 into a buffer of 4294967295 records.
    if (bufferSize < 1) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "enableTriggerTimestamp").raise();
    }
    TriggerTimestampConfig config{edge, decimation, static_cast<uint32_t>(bufferSize)};
    send(request::enableTriggerTimestamp, &config, "enableTriggerTimestamp");
}

void TerminalProxy::disableTriggerTimestamp() { send(request::disableTriggerTimestamp, "disableTriggerTimestamp"); }

void TerminalProxy::readTriggerTimestamp(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                         double timeout)
{
    readTriggerTimestampBase(false, count, records, read, timeout);
}

void TerminalProxy::readTriggerTimestampNoWait(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                               double timeout)
{
    readTriggerTimestampBase(true, count, records, read, timeout);
}

void TerminalProxy::createClock(uint64_t start, uint64_t stop, uint32_t highTicks, uint32_t lowTicks)
{
    const TerminalCommand command{TerminalCommand::kClock, 0, start, stop, highTicks, lowTicks};
    writeCommand(command, "createClock");
}

void TerminalProxy::clearClock()
{
    // Unlike clearFutureTimeEvents, which is a request, this is a written command with its other
    // fields zero.
    const TerminalCommand command{TerminalCommand::kClearClock, 0, 0, 0, 0, 0};
    writeCommand(command, "clearClock");
}

void TerminalProxy::enableIrig(uint8_t value) { send(request::enableIrig, &value, "enableIrig"); }

void TerminalProxy::disableIrig() { send(request::disableIrig, "disableIrig"); }

void TerminalProxy::readIrigTimestamp(uint64_t& timestamp)
{
    send(request::readIrigTimestamp, &timestamp, "readIrigTimestamp");
}

void TerminalProxy::getAvailableTimestamps(uint32_t& count)
{
    // Calls ioctl itself rather than send, since errno has to be inspected before the general
    // translation throws.
    if (::ioctl(fd, request::getAvailableTimestamps, &count) >= 0) {
        return;
    }
    // The driver refuses the count while time stamping is off.
    if (errno == EPERM) {
        TAMSA_RAISE(tamsaerr_rsrcNotReserved).add("func", "getAvailableTimestamps").raise();
    }
    TAMSA_PXI410_RAISE_ERRNO("getAvailableTimestamps");
}

void TerminalProxy::enableDefaultTriggerTimestamp()
{
    enableTriggerTimestamp(kDefaultEdge, kDefaultDecimation, kDefaultBufferSize);
}

void TerminalProxy::disableDefaultTriggerTimestamp() { disableTriggerTimestamp(); }

void TerminalProxy::readTriggerTimestampBase(bool returnEmptyOnTimeout, uint64_t count,
                                             TriggerTimestampRecord* records, uint64_t& read, double timeout)
{
    // Without an end readRecords returns true or throws, so its result can be dropped.
    readRecords(returnEmptyOnTimeout, count, records, read, timeout, nullptr);
}

bool TerminalProxy::readTriggerTimestampOfUse(uint64_t count, TriggerTimestampRecord* records, uint64_t& read,
                                              double timeout, UseEnd& end)
{
    return readRecords(false, count, records, read, timeout, &end);
}

// Sets `read` on every return, true or false, but leaves it untouched when it throws. The order
// matters: the end is looked at before the time-out and before the records.
bool TerminalProxy::readRecords(bool returnEmptyOnTimeout, uint64_t count, TriggerTimestampRecord* records,
                                uint64_t& read, double timeout, UseEnd* end)
{
    const double ms = timeout * 1000.0;
    // Written so that not-a-number is refused too: its int conversion is undefined.
    if (!(ms >= 0.0 && ms <= kMaxTimeoutMs)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "readTriggerTimestampBase").raise();
    }
    // Without an end only the first entry is polled, and the second keeps its revents of 0, so the
    // check for the end below stays valid.
    struct pollfd entries[2] = {{fd, POLLIN, 0}, {end != nullptr ? end->descriptor() : -1, POLLIN, 0}};
    // The cast drops fractions: 0.25 s waits 250 ms, 0.0005 s becomes 0 and only looks.
    const int ready = ::poll(entries, end != nullptr ? 2 : 1, static_cast<int>(ms));
    if (ready < 0) {
        TAMSA_PXI410_RAISE_ERRNO("readTriggerTimestampBase");
    }
    // The end wins over records waiting: they may be a later use's.
    if (entries[1].revents != 0) {
        read = 0;
        return false;
    }
    if (ready == 0) {
        if (returnEmptyOnTimeout) {
            read = 0;
            return true;
        }
        TAMSA_RAISE(tamsaerr_driverTimeout).add("func", "readTriggerTimestampBase").raise();
    }
    // poll also reports errors and hang-ups nobody asked for, so a ready descriptor need not have
    // records.
    if ((entries[0].revents & POLLIN) == 0) {
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "readTriggerTimestampBase").raise();
    }
    // The use may have ended since poll returned, so keepOpen asks again. The lock is declared
    // outside the branch to stay held across the read below.
    std::unique_lock<std::mutex> open;
    if (end != nullptr) {
        open = end->keepOpen();
        if (!open.owns_lock()) {
            read = 0;
            return false;
        }
    }
    // Without the cap the byte count could wrap: 2^60 records of 16 bytes make 2^64, which is 0 in
    // 64 bits.
    const uint64_t asked = count < kMaxRecordsPerRead ? count : kMaxRecordsPerRead;
    const ssize_t bytes = ::read(fd, records, asked * sizeof(TriggerTimestampRecord));
    if (bytes < 0) {
        // So even readTriggerTimestamp, which throws on a time-out, can succeed with 0 records.
        if (errno == EAGAIN) {
            // Another reader took the records first.
            read = 0;
            return true;
        }
        if (errno == EOVERFLOW) {
            TAMSA_RAISE(tamsaerr_swBufferFull).add("func", "readTriggerTimestampBase").raise();
        }
        TAMSA_PXI410_RAISE_ERRNO("readTriggerTimestampBase");
    }
    // May be fewer than asked: 48 bytes give 3 records.
    read = static_cast<uint64_t>(bytes) / sizeof(TriggerTimestampRecord);
    return true;
}

}  // namespace tamsa::pxi410
