// The 410 session's terminal sub-sessions: clocks and future time events on
// outputs, trigger time stamping on inputs, and reading the stamps.
#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "pxi410/BoardTime.h"
#include "pxi410/ClockSession.h"
#include "pxi410/FutureTimeEventSession.h"
#include "pxi410/Pxi410Attributes.h"
#include "pxi410/Pxi410Session.h"
#include "pxi410/TimeStampTriggerSession.h"
#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/qxsdbg.h"

namespace tamsa {

namespace {

using SharedLock = std::shared_lock<pxi410::WriterPreferringSharedMutex>;

constexpr uint64_t kShortestPeriod = 20;
constexpr uint64_t kPeriodLimit = uint64_t{1} << 32;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// 16 KiB of records per driver read, whatever the caller asks for.
constexpr uint32_t kRecordsPerRound = 1024;

void requireTerminal(ViConstString terminal, const char* func)
{
    if (terminal == nullptr) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", func).raise();
    }
}

// Routes the board's FLOAT to the output on the ordinary route session,
// reserves the route, takes the terminal, turns the output on and programs
// the route: all an output needs before its first command.
void startOutput(Pxi410Session& session, qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t routeSession,
                 const std::string& name, pxi410::TerminalSession& sub, const char* func)
{
    const std::string full = session.getFullTerminalName(name);
    if (!session.isTerminalOnThisDevice(full)) {
        TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", func).raise();
    }
    session.requireValidTerminal(full, func);
    qxmeroapi_RouteId id = 0;
    {
        qxerr::ThrowingStatus status;
        id = lib->calculateRoute(routeSession, session.getFullTerminalName("FLOAT").c_str(), full.c_str(), nullptr,
                                 &status);
    }
    sub.routes.push_back(mero::Route::makeShared(lib, routeSession, id));
    sub.reserveRoutes();
    sub.terminal = session.getTerminal(full);
    sub.terminal->enableFutureTimeEvent();
    sub.active = true;
    sub.programRoutes();
}

bool isAllConnected(const char* name) { return boost::algorithm::iequals(std::string(name), "AllConnected"); }

// Ends one use: its entry goes, its stop runs, and the sub-session is
// released, whose destruction tries the stop once more when it failed. A
// failing stop passes on once all that is done.
template <class Map>
void endEntry(Map& map, typename Map::iterator entry)
{
    const auto sub = std::move(entry->second);
    map.erase(entry);
    sub->stop();
}

// Ends every use of the map, each as its name would and even after one
// failed; the first failure, or none. Called with the map mutex held.
template <class Map>
std::exception_ptr endEveryEntry(Map& map)
{
    std::exception_ptr first;
    while (!map.empty()) {
        try {
            endEntry(map, map.begin());
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    return first;
}

// The failure for a name without a use: a terminal the board lacks is
// named as such, any other name (of another device too) has just no use.
[[noreturn]] void raiseNoUse(const Pxi410Session& session, const std::string& name, const char* func)
{
    if (session.isTerminalOnThisDevice(session.getFullTerminalName(name))) {
        session.requireValidTerminal(name, func);
    }
    TAMSA_RAISE(tamsaerr_rsrcNotReserved).add("func", func).raise();
}

// Ends the use kept under the name, or every use of the map for
// "AllConnected"; the first failure passes on. The map mutex stays held
// while the uses stop, so that nobody starts a new one on a name meanwhile.
template <class Map>
void endUse(const Pxi410Session& session, std::mutex& mutex, Map& map, ViConstString terminal, const char* func)
{
    requireTerminal(terminal, func);
    std::lock_guard<std::mutex> guard(mutex);
    if (isAllConnected(terminal)) {
        if (std::exception_ptr first = endEveryEntry(map)) {
            std::rethrow_exception(first);
        }
        return;
    }
    auto found = map.find(terminal);
    if (found == map.end()) {
        raiseNoUse(session, terminal, func);
    }
    endEntry(map, found);
}

}  // namespace

void Pxi410Session::createClock(ViConstString terminal, ViUInt32 highTicks, ViUInt32 lowTicks,
                                ViUInt32 startTimeSeconds, ViUInt32 startTimeNanoseconds,
                                ViUInt16 /*startTimeFractionalNanoseconds*/, ViUInt32 stopTimeSeconds,
                                ViUInt32 stopTimeNanoseconds, ViUInt16 /*stopTimeFractionalNanoseconds*/)
{
    static const char* const func = "createClock";
    SharedLock lock(sessionLock);
    requireTerminal(terminal, func);
    const uint64_t period = uint64_t{highTicks} + lowTicks;
    if (period < kShortestPeriod) {
        TAMSA_RAISE(tamsaerr_clockPeriodTooShort).add("func", func).raise();
    }
    if (period >= kPeriodLimit) {
        TAMSA_RAISE(tamsaerr_clockPeriodTooLarge).add("func", func).raise();
    }
    uint64_t stop = pxi410::joinBoardTime(stopTimeSeconds, stopTimeNanoseconds);
    if (stop == 0) {
        stop = kNever;
    }
    const std::string name = terminal;
    // Held from the look-up to the insertion: a second clock under the name
    // must not start on the terminal of the registered one.
    std::lock_guard<std::mutex> guard(clockSessionsMutex);
    if (clockSessions.count(name) != 0) {
        TAMSA_RAISE(tamsaerr_rsrcReserved).add("func", func).raise();
    }
    auto sub = std::make_shared<pxi410::ClockSession>();
    startOutput(*this, meroLib, routeSessions->normal.handle, name, *sub, func);
    sub->terminal->createClock(pxi410::joinBoardTime(startTimeSeconds, startTimeNanoseconds), stop, highTicks,
                               lowTicks);
    clockSessions.emplace(name, std::move(sub));
}

void Pxi410Session::clearClock(ViConstString terminal)
{
    SharedLock lock(sessionLock);
    endUse(*this, clockSessionsMutex, clockSessions, terminal, "clearClock");
}

void Pxi410Session::createFutureTimeEvent(ViConstString terminal, ViInt32 outputLevel, ViUInt32 timeSeconds,
                                          ViUInt32 timeNanoseconds, ViUInt16 /*timeFractionalNanoseconds*/)
{
    static const char* const func = "createFutureTimeEvent";
    SharedLock lock(sessionLock);
    requireTerminal(terminal, func);
    if (static_cast<uint32_t>(outputLevel) > 1) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    const auto level = static_cast<uint32_t>(outputLevel);
    const uint64_t time = pxi410::joinBoardTime(timeSeconds, timeNanoseconds);
    const std::string name = terminal;
    // Held to the insertion: two first events on one name make one route.
    std::lock_guard<std::mutex> guard(futureTimeEventSessionsMutex);
    auto found = futureTimeEventSessions.find(name);
    if (found != futureTimeEventSessions.end()) {
        found->second->terminal->createFutureTimeEvent(time, level);
        return;
    }
    auto sub = std::make_shared<pxi410::FutureTimeEventSession>();
    startOutput(*this, meroLib, routeSessions->normal.handle, name, *sub, func);
    sub->terminal->createFutureTimeEvent(time, level);
    futureTimeEventSessions.emplace(name, std::move(sub));
}

void Pxi410Session::clearFutureTimeEvents(ViConstString terminal)
{
    SharedLock lock(sessionLock);
    endUse(*this, futureTimeEventSessionsMutex, futureTimeEventSessions, terminal, "clearFutureTimeEvents");
}

void Pxi410Session::enableTimeStampTrigger(ViConstString terminal, ViInt32 activeEdge)
{
    enableTimeStampTriggerWithDecimation(terminal, activeEdge, 1);
}

void Pxi410Session::enableTimeStampTriggerWithDecimation(ViConstString terminal, ViInt32 activeEdge,
                                                         ViUInt32 decimationCount)
{
    static const char* const func = "enableTimeStampTriggerWithDecimation";
    SharedLock lock(sessionLock);
    requireTerminal(terminal, func);
    if (static_cast<uint32_t>(activeEdge) > 2) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    const std::string name = terminal;
    // Read before the sessions' mutex: no two map mutexes are held at once.
    int32_t bufferSize = pxi410::kDefaultTimeStampBufferSize;
    {
        std::lock_guard<std::mutex> guard(timeStampBufferSizesMutex);
        auto size = timeStampBufferSizes.find(name);
        if (size != timeStampBufferSizes.end()) {
            bufferSize = size->second;
        }
    }
    auto sub = std::make_shared<pxi410::TimeStampTriggerSession>();
    const std::string full = getFullTerminalName(name);
    if (!isTerminalOnThisDevice(full)) {
        TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", func).raise();
    }
    requireValidTerminal(full, func);
    // A terminal in use has a living proxy, so this opens nothing then; the
    // claim is decided by that proxy, whatever the name or the session.
    sub->terminal = getTerminal(full);
    if (!sub->claimTerminal()) {
        TAMSA_RAISE(tamsaerr_rsrcReserved).add("func", func).raise();
    }
    // The edge and the decimation mean what the driver makes of them.
    sub->terminal->enableTriggerTimestamp(static_cast<uint32_t>(activeEdge), decimationCount, bufferSize);
    sub->active = true;
    // The claim keeps every other use of the terminal, under this name
    // too, out of the map.
    std::lock_guard<std::mutex> guard(timeStampTriggerSessionsMutex);
    timeStampTriggerSessions.emplace(name, std::move(sub));
}

void Pxi410Session::disableTimeStampTrigger(ViConstString terminal)
{
    SharedLock lock(sessionLock);
    endUse(*this, timeStampTriggerSessionsMutex, timeStampTriggerSessions, terminal, "disableTimeStampTrigger");
}

void Pxi410Session::endTimeStampingUses() noexcept
{
    std::lock_guard<std::mutex> guard(timeStampTriggerSessionsMutex);
    ++timeStampReadsRefused;
    if (std::exception_ptr first = endEveryEntry(timeStampTriggerSessions)) {
        try {
            std::rethrow_exception(first);
        } catch (const std::exception& e) {
            QXSDBG_PRINT(0x1000, "ending time stamping failed: %s", e.what());
        } catch (...) {
            QXSDBG_PRINT(0x1000, "ending time stamping failed");
        }
    }
}

void Pxi410Session::acceptTimeStampReads() noexcept
{
    std::lock_guard<std::mutex> guard(timeStampTriggerSessionsMutex);
    --timeStampReadsRefused;
}

void Pxi410Session::handleClosed() noexcept { endTimeStampingUses(); }

void Pxi410Session::readTriggerTimeStamp(ViConstString terminal, ViReal64 timeout, ViUInt32* timeSeconds,
                                         ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds,
                                         ViInt32* detectedEdge)
{
    ViUInt32 read = 0;
    readMultipleTriggerTimeStamp(terminal, 1, timeout, timeSeconds, timeNanoseconds, timeFractionalNanoseconds,
                                 detectedEdge, &read);
}

void Pxi410Session::readMultipleTriggerTimeStamp(ViConstString terminal, ViUInt32 timestampsToRead, ViReal64 timeout,
                                                 ViUInt32* timeSecondsBuffer, ViUInt32* timeNanosecondsBuffer,
                                                 ViUInt16* timeFractionalNanosecondsBuffer,
                                                 ViInt32* detectedEdgeBuffer, ViUInt32* timestampsRead)
{
    static const char* const func = "readMultipleTriggerTimeStamp";
    SharedLock lock(sessionLock);
    requireTerminal(terminal, func);
    // Written so that not-a-number is refused as well.
    if (!(timeout >= 0.0) || timeSecondsBuffer == nullptr || timeNanosecondsBuffer == nullptr ||
        timeFractionalNanosecondsBuffer == nullptr || detectedEdgeBuffer == nullptr || timestampsRead == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    // The reference keeps the sub-session and its proxy for the read, also
    // when another thread ends the time stamping meanwhile.
    std::shared_ptr<pxi410::TimeStampTriggerSession> sub;
    {
        std::lock_guard<std::mutex> guard(timeStampTriggerSessionsMutex);
        auto found = timeStampTriggerSessions.find(terminal);
        if (found == timeStampTriggerSessions.end()) {
            raiseNoUse(*this, terminal, func);
        }
        if (timeStampReadsRefused != 0) {
            TAMSA_RAISE(tamsaerr_rsrcNotReserved).add("func", func).raise();
        }
        sub = found->second;
    }
    const auto start = std::chrono::steady_clock::now();
    if (timestampsToRead == 0) {
        *timestampsRead = 0;
        return;
    }
    // Once for the whole read; only the records a read delivered are used.
    const auto records =
        std::make_unique_for_overwrite<pxi410::TriggerTimestampRecord[]>(std::min(timestampsToRead, kRecordsPerRound));
    // Counted here and written out after each round: the count's output
    // could alias the buffers, which would keep it out of a register.
    ViUInt32 done = 0;
    *timestampsRead = 0;
    while (done != timestampsToRead) {
        // Every round waits only for what is left of the time-out.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = elapsed > timeout ? 0.0 : timeout - elapsed;
        const uint32_t count = std::min(timestampsToRead - done, kRecordsPerRound);
        uint64_t got = 0;
        // Once the use has ended, what was read stays delivered.
        if (!sub->read(count, records.get(), got, left)) {
            TAMSA_RAISE(tamsaerr_rsrcNotReserved).add("func", func).raise();
        }
        got = std::min<uint64_t>(got, count);
        const pxi410::TriggerTimestampRecord* record = records.get();
        for (uint64_t k = 0; k < got; ++k, ++done, ++record) {
            const uint64_t stamp = record->timestamp;
            const uint8_t edge = record->edge;
            if (!pxi410::trySplitBoardTime(stamp, &timeSecondsBuffer[done], &timeNanosecondsBuffer[done],
                                           &timeFractionalNanosecondsBuffer[done])) {
                // The stamps before it stay delivered.
                *timestampsRead = done;
                pxi410::convertToGWTime(stamp, &timeSecondsBuffer[done], &timeNanosecondsBuffer[done],
                                        &timeFractionalNanosecondsBuffer[done]);
            }
            detectedEdgeBuffer[done] = edge;
        }
        *timestampsRead = done;
        // A driver that reports records and has none, or only part of one,
        // must not keep the read going once the time is up.
        if (got == 0 && left == 0.0) {
            TAMSA_RAISE(tamsaerr_driverTimeout).add("func", func).raise();
        }
    }
}

}  // namespace tamsa
