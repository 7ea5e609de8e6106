// Terminal sub-sessions of a 410 session over gmock terminals: each fake
// terminal puts its calls on the session fixture's timeline, between the
// route library's calls, fails the operations a test names, and hands out
// the time-stamp records a test scripts round by round; or its reads of a
// use wait for the use's end.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pxi410/UseEnd.h"
#include "support/Raise.h"
#include "tamsa.h"
#include "unit/pxi410/SessionFixture.h"
#include "unit/pxi410/SubSessions/StatusCodes.h"

namespace pxi410test {

using Events = std::vector<std::string>;

// The code a failing fake operation throws: the driver's hardware fault.
constexpr int32_t kTerminalFailure = static_cast<int32_t>(0xBFFA4018u);

// One read of the driver as a test scripts it: `got` records stamped from
// `first` on, `step` ns apart, or a failure.
struct ReadRound {
    uint64_t got = 0;
    uint64_t first = 0;
    uint64_t step = 1000000;
    int32_t failure = 0;
    uint8_t edge = 1;
};

class RecordingTerminal : public MockTerminal {
public:
    RecordingTerminal(Timeline* timeline, std::string tag) : timeline(timeline), tag(std::move(tag))
    {
        using ::testing::_;
        using ::testing::Invoke;
        ON_CALL(*this, enableFutureTimeEvent()).WillByDefault(Invoke([this] { record("enableFutureTimeEvent"); }));
        ON_CALL(*this, disableFutureTimeEvent()).WillByDefault(Invoke([this] { record("disableFutureTimeEvent"); }));
        ON_CALL(*this, createFutureTimeEvent(_, _)).WillByDefault(Invoke([this](uint64_t time, uint32_t level) {
            record("createFutureTimeEvent", std::to_string(time) + ", " + std::to_string(level));
        }));
        ON_CALL(*this, clearFutureTimeEvents()).WillByDefault(Invoke([this] { record("clearFutureTimeEvents"); }));
        ON_CALL(*this, createClock(_, _, _, _))
            .WillByDefault(Invoke([this](uint64_t start, uint64_t stop, uint32_t high, uint32_t low) {
                record("createClock", std::to_string(start) + ", " + std::to_string(stop) + ", " +
                                          std::to_string(high) + ", " + std::to_string(low));
            }));
        ON_CALL(*this, clearClock()).WillByDefault(Invoke([this] { record("clearClock"); }));
        ON_CALL(*this, enableTriggerTimestamp(_, _, _))
            .WillByDefault(Invoke([this](uint32_t edge, uint32_t decimation, int32_t bufferSize) {
                record("enableTriggerTimestamp", std::to_string(edge) + ", " + std::to_string(decimation) + ", " +
                                                     std::to_string(bufferSize));
            }));
        ON_CALL(*this, disableTriggerTimestamp()).WillByDefault(Invoke([this] {
            record("disableTriggerTimestamp");
        }));
        ON_CALL(*this, readTriggerTimestamp(_, _, _, _))
            .WillByDefault(Invoke([this](uint64_t count, tamsa::pxi410::TriggerTimestampRecord* records,
                                         uint64_t& read, double timeout) { play(count, records, read, timeout); }));
    }
    ~RecordingTerminal() override { timeline->mark(tag + " released"); }

    // Every later call of the operation fails (after it is marked); the
    // failure names the operation and the terminal's tag.
    void fail(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(mutex);
        failing.insert(op);
    }
    void script(std::vector<ReadRound> rounds)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->rounds.assign(rounds.begin(), rounds.end());
    }
    // The count and time-out of every read so far.
    std::vector<uint64_t> readCounts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    std::vector<double> readTimeouts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timeouts;
    }

private:
    void record(const std::string& op, const std::string& arguments = "")
    {
        bool fails = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fails = failing.count(op) != 0;
        }
        timeline->mark(tag + " " + op + (arguments.empty() ? "" : "(" + arguments + ")") + (fails ? " failed" : ""));
        if (fails) {
            TAMSA_RAISE(kTerminalFailure).add("func", op).add("terminal", tag).raise();
        }
    }

    // Without a script every read delivers nothing.
    void play(uint64_t count, tamsa::pxi410::TriggerTimestampRecord* records, uint64_t& read, double timeout)
    {
        ReadRound round;
        {
            std::lock_guard<std::mutex> lock(mutex);
            counts.push_back(count);
            timeouts.push_back(timeout);
            if (!rounds.empty()) {
                round = rounds.front();
                rounds.pop_front();
            }
        }
        if (round.failure != 0) {
            TAMSA_RAISE(round.failure).add("func", "readTriggerTimestampBase").raise();
        }
        read = round.got;
        for (uint64_t k = 0; k < round.got && k < count; ++k) {
            records[k].edge = round.edge;
            records[k].timestamp = round.first + k * round.step;
        }
    }

    Timeline* timeline;
    std::string tag;
    mutable std::mutex mutex;
    std::set<std::string> failing;
    std::deque<ReadRound> rounds;
    std::vector<uint64_t> counts;
    std::vector<double> timeouts;
};

using FakeTerminal = ::testing::NiceMock<RecordingTerminal>;

// A recording terminal whose reads of a time-stamping use wait, as the
// driver's poll does while no record comes, until the use ends (false) or
// the time-out passes (tamsaerr_driverTimeout). It keeps the end of the use
// it read last.
class UseAwareTerminal : public FakeTerminal {
public:
    UseAwareTerminal(Timeline* timeline, std::string tag) : FakeTerminal(timeline, std::move(tag)) {}

    bool readTriggerTimestampOfUse(uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t& read, double timeout,
                                   tamsa::pxi410::UseEnd& end) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastEnd = &end;
        }
        read = 0;
        struct pollfd entry = {end.descriptor(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout * 1000.0)) > 0) {
            return false;
        }
        TAMSA_RAISE(static_cast<int32_t>(kDriverTimeout)).add("func", "readTriggerTimestampBase").raise();
    }
    // Whether the use read last has ended; false before any read.
    bool lastUseEnded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastEnd != nullptr && lastEnd->hasEnded();
    }

private:
    std::mutex mutex;
    tamsa::pxi410::UseEnd* lastEnd = nullptr;
};

// Output arrays of one read.
struct Stamps {
    explicit Stamps(size_t n) : seconds(n, 7), nanoseconds(n, 7), fractions(n, 7), edges(n, 7) {}

    void readFrom(ProbeSession& session, const char* name, ViUInt32 count, double timeout)
    {
        session.readMultipleTriggerTimeStamp(name, count, timeout, seconds.data(), nanoseconds.data(),
                                             fractions.data(), edges.data(), &read);
    }

    std::vector<ViUInt32> seconds;
    std::vector<ViUInt32> nanoseconds;
    std::vector<ViUInt16> fractions;
    std::vector<ViInt32> edges;
    ViUInt32 read = 99;
};

// The session's terminal factory hands out one recording terminal per
// file, tagged with the file's suffix ("pfi1"), and keeps a pointer to the
// last one made for each tag.
class SubSessionTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session = makeSession();
        handOutRecordingTerminals(*parts.factory);
        normal = session->routeSessions->normal.handle;
        immediate = session->routeSessions->immediate.handle;
        timeline.skipRouteCalls();
    }
    void TearDown() override
    {
        session.reset();
        SessionTest::TearDown();
    }

    // Another session on the same board, whose factory makes terminals as
    // the first one's does.
    std::unique_ptr<ProbeSession> makeSecondSession(SessionParts& secondParts)
    {
        auto second = makeSession(secondParts);
        handOutRecordingTerminals(*secondParts.factory);
        timeline.skipRouteCalls();
        return second;
    }

    // The terminal last opened for the tag; it lives while a sub-session
    // holds it. A UseAwareTerminal for terminals handed out as such.
    template <class Terminal = FakeTerminal>
    Terminal& terminal(const std::string& tag)
    {
        std::lock_guard<std::mutex> lock(terminalsMutex);
        return static_cast<Terminal&>(*terminals.at(tag));
    }

    // The stand-in's call texts.
    std::string floatRoute(const std::string& destination) const
    {
        return "route calculateRoute(" + std::to_string(normal) + ", \"/Dev1/FLOAT\", \"" + destination +
               "\", NULL)";
    }
    std::string routeCall(const char* op, uint32_t route) const
    {
        return std::string("route ") + op + "(" + std::to_string(normal) + ", " + std::to_string(route) + ")";
    }

    void createClock(const char* name, uint32_t high = 10, uint32_t low = 10)
    {
        session->createClock(name, high, low, 1, 5, 0, 0, 0, 0);
    }

    // Terminal is FakeTerminal or UseAwareTerminal.
    template <class Terminal = FakeTerminal>
    void handOutRecordingTerminals(MockTerminalFactory& factory)
    {
        ON_CALL(factory, create(::testing::_)).WillByDefault(::testing::Invoke([this](const std::string& path) {
            const std::string tag = path.substr(path.rfind('.') + 1);
            timeline.mark("open " + tag);
            auto made = std::make_unique<Terminal>(&timeline, tag);
            std::lock_guard<std::mutex> lock(terminalsMutex);
            terminals[tag] = made.get();
            return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
        }));
    }

    std::unique_ptr<ProbeSession> session;
    uint64_t normal = 0;
    uint64_t immediate = 0;
    std::mutex terminalsMutex;
    std::map<std::string, FakeTerminal*> terminals;
};

// The stand-in numbers an ordinary session's routes from this on.
constexpr uint32_t kFirstRoute = 0x80000001u;

}  // namespace pxi410test
