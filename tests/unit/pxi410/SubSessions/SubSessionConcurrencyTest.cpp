// Terminal sub-sessions of 410 sessions used by several threads: the
// first event or clock on a name is made once, a read keeps its
// sub-session and terminal while another thread ends the time stamping
// and a new use starts, a use enabled while a reset is under way is not
// read, one terminal of the simulated board is time-stamped once however
// many names and sessions race for it, and reads, enablings and disablings
// of one terminal run against each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pxi410/TerminalProxy.h"
#include "pxi410/TimeStampTriggerSession.h"
#include "unit/pxi410/Gate.h"
#include "unit/pxi410/BoardSessionFixture.h"
#include "unit/pxi410/SubSessions/SubSessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::_;
using ::testing::Invoke;

// What threads let go at once made of one attempt each.
struct RaceOutcome {
    std::vector<int> made;  // the threads whose attempt succeeded
    int refused = 0;        // attempts refused with tamsaerr_rsrcReserved
};

RaceOutcome race(int threads, const std::function<void(int)>& attempt)
{
    RaceOutcome outcome;
    std::mutex mutex;
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            const Failure failure = catchFailure([&] { attempt(t); });
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure.raised) {
                outcome.made.push_back(t);
            } else if (static_cast<uint32_t>(failure.code) == kRsrcReserved) {
                ++outcome.refused;
            }
        });
    }
    go = true;
    for (std::thread& thread : running) {
        thread.join();
    }
    return outcome;
}

class SubSessionConcurrency : public SubSessionTest {
protected:
    // Time stamping on PFI1 ended while a reader of two stamps waits inside
    // its first driver read; let go at the gate, the reader finds its use
    // ended and reads no more.
    std::future<Failure> disableDuringARead(Gate& gate)
    {
        session->enableTimeStampTrigger("PFI1", 0);
        EXPECT_CALL(terminal("pfi1"), readTriggerTimestamp(_, _, _, _))
            .WillOnce(Invoke([&gate](uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t& read, double) {
                gate.waitAtGate();
                read = 0;
            }))
            .WillRepeatedly(Invoke([](uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t& read, double) {
                read = 0;
            }));
        timeline.take();
        auto reader = std::async(std::launch::async, [this] {
            std::vector<ViUInt32> seconds(2), nanoseconds(2);
            std::vector<ViUInt16> fractions(2);
            std::vector<ViInt32> edges(2);
            ViUInt32 got = 0;
            return catchFailure([&] {
                session->readMultipleTriggerTimeStamp("PFI1", 2, 0.05, seconds.data(), nanoseconds.data(),
                                                      fractions.data(), edges.data(), &got);
            });
        });
        gate.awaitArrival();
        session->disableTimeStampTrigger("PFI1");
        return reader;
    }
};

TEST_F(SubSessionConcurrency, TwoFirstEventsOnOneNameMakeOneRouteAndOneEntry)
{
    // The first thread is held inside its creation, past the look-up.
    Gate gate;
    EXPECT_CALL(*parts.factory, create(_)).WillOnce(Invoke([&](const std::string&) {
        gate.waitAtGate();
        return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::make_unique<FakeTerminal>(&timeline, "pfi1"));
    }));
    auto first = std::async(std::launch::async, [&] { session->createFutureTimeEvent("PFI1", 1, 5, 0, 0); });
    gate.awaitArrival();
    std::atomic<bool> secondStarted{false};
    auto second = std::async(std::launch::async, [&] {
        secondStarted = true;
        session->createFutureTimeEvent("PFI1", 0, 6, 0, 0);
    });
    while (!secondStarted) {
        std::this_thread::yield();
    }
    // Give the second thread every chance to get past the look-up if the
    // map were not held; a correct session keeps it waiting however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
    first.get();
    second.get();
    EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), 1u);
    EXPECT_EQ(session->futureTimeEventSessions.size(), 1u);
    EXPECT_THAT(timeline.take(), testing::IsSupersetOf({"pfi1 createFutureTimeEvent(5000000000, 1)",
                                                        "pfi1 createFutureTimeEvent(6000000000, 0)"}));
}

TEST_F(SubSessionConcurrency, ManyThreadsMakingOneClockGetOneClockAndRefusals)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        const RaceOutcome outcome = race(kThreads, [&](int) { createClock("PFI1"); });
        EXPECT_EQ(outcome.made.size(), 1u);
        EXPECT_EQ(outcome.refused, kThreads - 1);
        EXPECT_EQ(meroStandIn::routeCount(normal), 1u);
        session->clearClock("PFI1");
        EXPECT_EQ(meroStandIn::routeCount(normal), 0u);
    }
}

TEST_F(SubSessionConcurrency, AReadKeepsItsSubSessionWhileAnotherThreadDisables)
{
    Gate gate;
    auto reader = disableDuringARead(gate);
    // Disabled and unregistered, but the reader still holds the terminal.
    EXPECT_EQ(timeline.take(), (Events{"pfi1 disableTriggerTimestamp"}));
    EXPECT_TRUE(session->timeStampTriggerSessions.empty());
    gate.open();
    expectFixedFailure(reader.get(), kRsrcNotReserved, "readMultipleTriggerTimeStamp");
    EXPECT_EQ(timeline.take(), (Events{"pfi1 released"}));
}

TEST_F(SubSessionConcurrency, ATerminalIsFreeForANewUseWhileAReaderKeepsTheEndedOne)
{
    Gate gate;
    auto reader = disableDuringARead(gate);
    timeline.take();
    // The ended use's time stamping is off; its reader holds no claim.
    const Failure enabled = catchFailure([&] { session->enableTimeStampTrigger("/Dev1/pfi1", 2); });
    EXPECT_FALSE(enabled.raised) << enabled.json;
    EXPECT_EQ(timeline.take(), (Events{"pfi1 enableTriggerTimestamp(2, 1, 1000)"}));
    gate.open();
    EXPECT_EQ(static_cast<uint32_t>(reader.get().code), kRsrcNotReserved);
    EXPECT_EQ(session->timeStampTriggerSessions.count("/Dev1/pfi1"), 1u);
    // The ended use, gone with its reader, took no claim of the new one.
    expectFixedFailure(catchFailure([&] { session->enableTimeStampTrigger("PFI1", 0); }), kRsrcReserved,
                       "enableTimeStampTriggerWithDecimation");
}

// Returns once the thread sleeps, which it does only where it waits for a
// lock; false when it has not after kPatience.
bool waitUntilBlocked(pid_t thread)
{
    const std::string stat = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state follows the name, which is in parentheses.
        const size_t name = text.rfind(')');
        if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The reset has ended the uses and not yet taken the session: a use enabled
// now, and a read of it that waits up to 10 s, both hold the session shared,
// the enabling first in the queue for the uses' map. The read is refused
// until the reset is done, so the reset waits for no read, and then ends the
// new use too. Guards the refusal of reads while a reset is under way.
TEST_F(SubSessionConcurrency, AReadOfAUseEnabledInAResetsWindowIsRefusedAndTheResetWaitsForNone)
{
    handOutRecordingTerminals<UseAwareTerminal>(*parts.factory);
    session->enableTimeStampTrigger("PFI1", 0);
    std::future<Failure> enabling;
    std::future<Failure> reading;
    EXPECT_CALL(terminal("pfi1"), disableTriggerTimestamp()).WillOnce([&] {
        const auto blockedWhile = [](auto call) {
            std::promise<pid_t> thread;
            auto done = std::async(std::launch::async, [&thread, call] {
                thread.set_value(gettid());
                return catchFailure(call);
            });
            EXPECT_TRUE(waitUntilBlocked(thread.get_future().get()));
            return done;
        };
        enabling = blockedWhile([this] { session->enableTimeStampTrigger("PFI2", 0); });
        reading = blockedWhile([this] {
            Stamps out(1);
            out.readFrom(*session, "PFI2", 1, 10.0);
        });
    });
    const Failure reset = catchFailure([&] { session->reset(); });
    EXPECT_FALSE(reset.raised) << reset.json;
    const Failure enabled = enabling.get();
    EXPECT_FALSE(enabled.raised) << enabled.json;
    expectFixedFailure(reading.get(), kRsrcNotReserved, "readMultipleTriggerTimeStamp");
    EXPECT_TRUE(session->timeStampTriggerSessions.empty());
}

// Two sessions on the simulated board race to time-stamp one terminal
// under each of its spellings.
class TimeStampingRace : public BoardSessionTest {
protected:
    void SetUp() override
    {
        BoardSessionTest::SetUp();
        second = makeSession(secondParts, {"Dev1", 0x5B51, kNode},
                             std::make_unique<tamsa::pxi410::TerminalProxy::Factory>());
    }
    void TearDown() override
    {
        second.reset();
        BoardSessionTest::TearDown();
    }

    SessionParts secondParts;
    std::unique_ptr<ProbeSession> second;
};

TEST_F(TimeStampingRace, EnablingsOfOneTerminalUnderEveryNameAndSessionMakeOneUse)
{
    constexpr int kThreads = 8;
    constexpr unsigned long kEnableRequest = 0x40080A28;
    const std::string file = kNode + ".pfi1";
    const char* const names[] = {"PFI1", "pfi1", "/Dev1/PFI1", "/Dev1/pfi1"};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        simdrv::clearCallLog();
        auto user = [&](int t) -> ProbeSession& { return t % 2 == 0 ? *session : *second; };
        const RaceOutcome outcome =
            race(kThreads, [&](int t) { user(t).enableTimeStampTrigger(names[t / 2], 0); });
        ASSERT_EQ(outcome.made.size(), 1u);
        EXPECT_EQ(outcome.refused, kThreads - 1);
        size_t enablings = 0;
        for (const simdrv::CallRecord& call : calls(file, "ioctl")) {
            enablings += call.request == kEnableRequest ? 1 : 0;
        }
        EXPECT_EQ(enablings, 1u);
        const int winner = outcome.made.front();
        user(winner).disableTimeStampTrigger(names[winner / 2]);
        EXPECT_EQ(query(file, "timestamping"), 0);
        EXPECT_EQ(query(file, "openNow"), 0);
    }
}

// Over the simulated board: one thread reads, another enables and
// disables; every read ends with stamps, a time-out or an unreserved
// terminal.
class SubSessionBoardConcurrency : public BoardSessionTest {
protected:
    void SetUp() override
    {
        BoardSessionTest::SetUp();
        sim_drv_setLogging(0);
        ASSERT_EQ(sim_410_signal((kNode + ".pfi1").c_str(), 2000000000u, 1000000u, 0, 1), 0);
    }
};

TEST_F(SubSessionBoardConcurrency, ReadsRaceEnablingAndDisablingWithoutHarm)
{
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> reads{0};
    auto toggler = std::async(std::launch::async, [&] {
        // On until a read has come too: a loaded machine may start the
        // readers late.
        for (int i = 0; i < 200 || reads == 0; ++i) {
            catchFailure([&] { session->enableTimeStampTrigger("PFI1", 0); });
            std::this_thread::yield();
            catchFailure([&] { session->disableTimeStampTrigger("PFI1"); });
        }
        done = true;
    });
    auto reader = [&] {
        std::vector<ViUInt32> seconds(64), nanoseconds(64);
        std::vector<ViUInt16> fractions(64);
        std::vector<ViInt32> edges(64);
        while (!done) {
            ViUInt32 got = 0;
            const Failure failure = catchFailure([&] {
                session->readMultipleTriggerTimeStamp("PFI1", 64, 0.001, seconds.data(), nanoseconds.data(),
                                                      fractions.data(), edges.data(), &got);
            });
            const auto code = static_cast<uint32_t>(failure.code);
            if (failure.raised && code != kDriverTimeout && code != kRsrcNotReserved) {
                ++unexpected;
            }
            ++reads;
        }
    };
    auto second = std::async(std::launch::async, reader);
    reader();
    second.get();
    toggler.get();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(query(kNode + ".pfi1", "openNow"), session->timeStampTriggerSessions.empty() ? 0 : 1);
}

}  // namespace
