// Frequency measurement of the 410 session over a gmock terminal that hands
// out one scripted stamp per read: the span, count, frequency and error of
// ideal signals, what each failure leaves (time stamping ended, outputs 0),
// and the error estimate at spans of a resolution tick or less.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "unit/pxi410/SubSessions/SubSessionFixture.h"

namespace {

using namespace pxi410test;

// Feeds scripted trigger stamps to the session's frequency measurement and checks the span,
// frequency and error it writes out. A test first fills script through stamps() or signal();
// measure() then makes a terminal that plays it and runs the measurement. The terminal logs its
// calls to the shared timeline, from which terminalCalls() shows whether time stamping was enabled
// and ended. The last tests call the two computing methods directly. Times are in nanoseconds, so
// kStart is 1700000000 s, which fits the stamps' 32-bit seconds.
constexpr uint64_t kStart = 1700000000000000000u;

// The start values of -1 differ from the expected results, so a 0 found later was written by the
// session.
struct Result {
    double actualDuration = -1;
    double frequency = -1;
    double error = -1;
};

class FrequencyTest : public SubSessionTest {
protected:
    // One stamp per read at each of the times.
    void stamps(const std::vector<uint64_t>& times, int32_t failureAfter = 0)
    {
        // A stamp's round hands out one stamp; the failing round hands out none and returns the
        // code, so an empty list with a code fails on the first read.
        std::vector<ReadRound> rounds;
        for (uint64_t t : times) {
            rounds.push_back({1, t});
        }
        if (failureAfter != 0) {
            rounds.push_back({0, 0, 0, failureAfter});
        }
        script = rounds;
    }
    // `count` stamps from kStart, `step` ns apart.
    void signal(uint64_t step, size_t count)
    {
        std::vector<uint64_t> times;
        for (size_t k = 0; k < count; ++k) {
            times.push_back(kStart + k * step);
        }
        stamps(times);
    }
    // The measurement on a terminal of the script's; the test holds the
    // terminal, so that its reads can be looked at afterwards.
    Failure measure(const char* name, double duration, uint32_t decimation, Result& out)
    {
        // Each call adds a newer expectation, which gmock prefers over the older ones, so the next
        // terminal made plays the current script. WillRepeatedly also accepts no creation at all.
        EXPECT_CALL(*parts.factory, create(testing::_))
            .WillRepeatedly(testing::Invoke([this](const std::string& path) {
                const std::string tag = path.substr(path.rfind('.') + 1);
                auto made = std::make_unique<FakeTerminal>(&timeline, tag);
                made->script(script);
                last = made.get();
                return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
            }));
        // Letting go of the previous terminal lets the session make a new one with the new script.
        // last does not own its terminal and would dangle, so it is cleared too.
        held.reset();
        last = nullptr;
        held = session->getTerminal(name);
        // Drops the events of getting the terminal, so that only those of the measurement remain.
        timeline.take();
        return catchFailure([&] {
            session->measureFrequencyEx(name, duration, decimation, &out.actualDuration, &out.frequency, &out.error);
        });
    }
    // The terminal calls of the last measurement, reads left out.
    Events terminalCalls()
    {
        // Events that begin with "route " are dropped. take() empties the timeline, so the list
        // can be fetched once per measurement.
        Events out;
        for (const std::string& e : timeline.take()) {
            if (e.rfind("route ", 0) != 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::vector<ReadRound> script;
    std::shared_ptr<tamsa::pxi410::TerminalInterface> held;
    FakeTerminal* last = nullptr;
};

TEST_F(FrequencyTest, AnIdealKilohertzSignalForHalfASecond)
{
    // Every edge stamped: the third stamp on extends the span; 500
    // intervals after the reference reach 0.5 s.
    signal(1000000, 600);
    Result result;
    Failure failure = measure("PFI1", 0.5, 1, result);
    ASSERT_FALSE(failure.raised) << failure.json;
    EXPECT_EQ(result.actualDuration, 0.5);
    EXPECT_EQ(result.frequency, 1000.0);
    // The estimate is the change in frequency if the span were one 10 ns tick shorter: 500 /
    // 0.49999999 - 500 / 0.5, about 2.00000004e-05.
    EXPECT_EQ(result.error, 2.0000000400000008e-05);
    // The first stamp is left out of the span, the second is the reference, and 500 more reach 0.5
    // s: 502 reads.
    EXPECT_EQ(last->readCounts().size(), 502u);
    // Each stamp waits at most 5 s.
    EXPECT_LE(last->readTimeouts().front(), 5.0);
    EXPECT_GT(last->readTimeouts().front(), 0.0);
    EXPECT_EQ(terminalCalls(),
              (Events{"pfi1 enableTriggerTimestamp(0, 1, 1000)", "pfi1 disableTriggerTimestamp"}));
    EXPECT_TRUE(session->timeStampTriggerSessions.empty());

    // Every tenth edge: 50 stamped intervals of 10 ms, counted as 500.
    signal(10000000, 60);
    Result decimated;
    failure = measure("PFI1", 0.5, 10, decimated);
    ASSERT_FALSE(failure.raised) << failure.json;
    EXPECT_EQ(decimated.actualDuration, 0.5);
    EXPECT_EQ(decimated.frequency, 1000.0);
    EXPECT_EQ(decimated.error, 2.0000000400000008e-05);
    EXPECT_EQ(last->readCounts().size(), 52u);
    EXPECT_EQ(terminalCalls().front(), "pfi1 enableTriggerTimestamp(0, 10, 1000)");
}

TEST_F(FrequencyTest, MeasureFrequencyIsTheMeasurementWithDecimationOne)
{
    // 0.25 s needs 2 + 250 = 252 stamps, so 600 are enough for both runs even when one terminal
    // serves them.
    signal(1000000, 600);
    Result ex;
    ASSERT_FALSE(measure("PFI1", 0.25, 1, ex).raised);
    Result plain;
    last = nullptr;
    session->measureFrequency("PFI1", 0.25, &plain.actualDuration, &plain.frequency, &plain.error);
    EXPECT_EQ(plain.actualDuration, ex.actualDuration);
    EXPECT_EQ(plain.frequency, ex.frequency);
    EXPECT_EQ(plain.error, ex.error);
    EXPECT_EQ(ex.actualDuration, 0.25);
}

TEST_F(FrequencyTest, NoDurationOnlyEnablesAndDisables)
{
    // None of these compares greater than 0, NaN included, so no stamp is read, yet the
    // measurement succeeds and still enables and disables time stamping.
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        signal(1000000, 10);
        Result result;
        const Failure failure = measure("PFI1", duration, 1, result);
        EXPECT_FALSE(failure.raised) << duration;
        EXPECT_EQ(result.actualDuration, 0.0);
        EXPECT_EQ(result.frequency, 0.0);
        EXPECT_EQ(result.error, 0.0);
        EXPECT_TRUE(last->readCounts().empty()) << duration;
        EXPECT_EQ(terminalCalls(),
                  (Events{"pfi1 enableTriggerTimestamp(0, 1, 1000)", "pfi1 disableTriggerTimestamp"}))
            << duration;
    }
}

// The stamps' seconds have 32 bits: a longer span is never reached, and
// the measurement would read for ever.
TEST_F(FrequencyTest, ADurationNoStampsCanSpanIsRefusedBeforeTimeStamping)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // 4294967296 is 2^32, the first whole number of seconds that 32 bits cannot hold. Negative
    // infinity is refused too, although a finite negative duration such as -1 counts as no
    // duration.
    for (const double duration : {kInfinity, -kInfinity, 1e300, 4294967296.0}) {
        signal(1000000, 10);
        Result result;
        expectFixedFailure(measure("PFI1", duration, 1, result), kInvParameter, "measureFrequencyEx");
        EXPECT_EQ(result.actualDuration, 0.0);
        EXPECT_EQ(result.frequency, 0.0);
        EXPECT_EQ(result.error, 0.0);
        EXPECT_TRUE(last->readCounts().empty()) << duration;
        EXPECT_TRUE(terminalCalls().empty()) << duration;
        EXPECT_TRUE(session->timeStampTriggerSessions.empty());
    }
    // The longest span the stamps hold is still measured.
    stamps({1, 2, 4294967295999999999u});
    Result result;
    const Failure failure = measure("PFI1", 4294967295.0, 1, result);
    ASSERT_FALSE(failure.raised) << failure.json;
    EXPECT_GE(result.actualDuration, 4294967295.0);
}

TEST_F(FrequencyTest, AFailedMeasurementEndsTimeStampingAndLeavesZeros)
{
    // reads includes the read that fails: three good stamps and the timeout make 4. Each stamp
    // must be strictly later than the one before, so an equal stamp ends the measurement just as
    // an earlier one does.
    const struct {
        const char* label;
        std::vector<uint64_t> times;
        int32_t readFailure;
        uint32_t status;
        const char* func;
        size_t reads;
    } cases[] = {
        {"no edge", {}, static_cast<int32_t>(kDriverTimeout), kDriverTimeout, "readTriggerTimestampBase", 1},
        {"edges stop", {kStart, kStart + 1000000, kStart + 2000000}, static_cast<int32_t>(kDriverTimeout),
         kDriverTimeout, "readTriggerTimestampBase", 4},
        {"time goes back", {kStart, kStart + 1000000, kStart + 500000}, 0, kTimeSnapped,
         "measureFrequencyAlgorithm", 3},
        {"same time twice", {kStart, kStart + 1000000, kStart + 1000000}, 0, kTimeSnapped,
         "measureFrequencyAlgorithm", 3},
        // The first stamp must be later than 0 too.
        {"first at board time 0", {0, 1000000}, 0, kTimeSnapped, "measureFrequencyAlgorithm", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stamps(c.times, c.readFailure);
        Result result;
        const Failure failure = measure("PFI1", 0.5, 1, result);
        expectFixedFailure(failure, c.status, c.func);
        EXPECT_EQ(result.actualDuration, 0.0);
        EXPECT_EQ(result.frequency, 0.0);
        EXPECT_EQ(result.error, 0.0);
        EXPECT_EQ(last->readCounts().size(), c.reads);
        const Events calls = terminalCalls();
        ASSERT_FALSE(calls.empty());
        // Time stamping must be ended on the failure path too, whichever read failed.
        EXPECT_EQ(calls.back(), "pfi1 disableTriggerTimestamp");
        EXPECT_TRUE(session->timeStampTriggerSessions.empty());
    }
}

TEST_F(FrequencyTest, AFailingDisableReplacesTheReadFailure)
{
    stamps({}, static_cast<int32_t>(kDriverTimeout));
    EXPECT_CALL(*parts.factory, create(testing::_)).WillOnce(testing::Invoke([this](const std::string&) {
        auto made = std::make_unique<FakeTerminal>(&timeline, "pfi1");
        made->script(script);
        // By the time this fails the read has already timed out; the caller gets the later failure
        // instead of the timeout.
        made->fail("disableTriggerTimestamp");
        return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
    }));
    Result result;
    const Failure failure = catchFailure([&] {
        session->measureFrequencyEx("PFI1", 0.5, 1, &result.actualDuration, &result.frequency, &result.error);
    });
    EXPECT_EQ(failure.code, kTerminalFailure);
    EXPECT_EQ(failure.text("tamsa_debug.func"), "disableTriggerTimestamp");
    EXPECT_EQ(result.frequency, 0.0);
}

TEST_F(FrequencyTest, AFailedEnablingDisablesNothing)
{
    Result result;
    // Another board's terminal.
    expectFixedFailure(measure("/Dev2/PFI0", 0.5, 1, result), kFeatureNotSupported,
                       "enableTimeStampTriggerWithDecimation");
    // A name whose time stamping runs already: it stays running.
    session->enableTimeStampTrigger("PFI2", 1);
    timeline.take();
    expectFixedFailure(measure("PFI2", 0.5, 1, result), kRsrcReserved, "enableTimeStampTriggerWithDecimation");
    EXPECT_TRUE(terminalCalls().empty());
    EXPECT_EQ(session->timeStampTriggerSessions.count("PFI2"), 1u);
    EXPECT_EQ(result.frequency, 0.0);
}

TEST_F(FrequencyTest, ArgumentsAreCheckedFirst)
{
    double a = 1, f = 1, e = 1;
    expectFixedFailure(catchFailure([&] { session->measureFrequencyEx(nullptr, 0.5, 1, &a, &f, &e); }),
                       kTerminalInvalid, "measureFrequencyEx");
    // measureFrequency passes on to measureFrequencyEx, whose name therefore stands in the
    // failure.
    expectFixedFailure(catchFailure([&] { session->measureFrequency(nullptr, 0.5, &a, &f, &e); }), kTerminalInvalid,
                       "measureFrequencyEx");
    expectFixedFailure(catchFailure([&] { session->measureFrequencyEx("PFI1", 0.5, 1, nullptr, &f, &e); }),
                       kInvParameter, "measureFrequencyEx");
    expectFixedFailure(catchFailure([&] { session->measureFrequencyEx("PFI1", 0.5, 1, &a, nullptr, &e); }),
                       kInvParameter, "measureFrequencyEx");
    expectFixedFailure(catchFailure([&] { session->measureFrequencyEx("PFI1", 0.5, 1, &a, &f, nullptr); }),
                       kInvParameter, "measureFrequencyEx");
    // These checks come before the outputs are set to 0, so a keeps its 1; a refused duration, in
    // contrast, leaves zeros.
    EXPECT_EQ(a, 1.0);
    EXPECT_TRUE(timeline.take().empty());
}

TEST_F(FrequencyTest, DecimationZeroCountsNoIntervals)
{
    signal(1000000, 600);
    Result result;
    // The terminal gets the 0 unchanged. 500 intervals times a decimation of 0 count as 0, so
    // frequency and error are 0 though the span is measured in full.
    ASSERT_FALSE(measure("PFI1", 0.5, 0, result).raised);
    EXPECT_EQ(terminalCalls().front(), "pfi1 enableTriggerTimestamp(0, 0, 1000)");
    EXPECT_EQ(result.actualDuration, 0.5);
    EXPECT_EQ(result.frequency, 0.0);
    EXPECT_EQ(result.error, 0.0);
}

TEST_F(FrequencyTest, TheErrorEstimateOfSpansOfOneResolutionTickOrLessIsZero)
{
    // c is the span in 10 ns ticks. With c = 2 and a count of 1 the error is 1 / 1e-8 - 1 / 2e-8 =
    // 5e7; at c = 1 the shorter span would be 0, so 0 is reported and nothing is divided by it.
    const struct {
        uint64_t count;
        double actualDuration;
        double error;
    } cases[] = {
        {500, 0.5, 2.0000000400000008e-05},
        // c = 1: no span one tick shorter.
        {1, 1e-8, 0.0},
        {7, 1e-8, 0.0},
        // c below 1 would give a negative estimate.
        {1, 5e-9, 0.0},
        {1, 1e-9, 0.0},
        {3, 0.0, 0.0},
        {3, -1.0, 0.0},
        // Two ticks: count / (20 ns - 10 ns) - count / 20 ns.
        {1, 2e-8, 5.0e7},
    };
    for (const auto& c : cases) {
        double error = -1;
        session->computeFrequencyError(c.count, error, c.actualDuration);
        EXPECT_EQ(error, c.error) << c.count << " in " << c.actualDuration;
    }
    // From a measurement: three stamps 1 ns apart span 1 ns.
    stamps({kStart, kStart + 1, kStart + 2});
    Result result;
    ASSERT_FALSE(measure("PFI1", 1e-9, 1, result).raised);
    EXPECT_EQ(result.actualDuration, 1e-9);
    // One interval of 1 ns is counted. 1 / 1e-9 may differ from 1e9 by a rounding step, hence the
    // tolerant comparison; the error is 0 because the span is under one tick.
    EXPECT_DOUBLE_EQ(result.frequency, 1e9);
    EXPECT_EQ(result.error, 0.0);
}

TEST_F(FrequencyTest, FrequencyNeedsIntervalsAndASpan)
{
    // 500 / 0.5 is 1000, while a zero count or a span of 0 or less gives 0, not an infinite or
    // negative frequency.
    const struct {
        uint64_t count;
        double actualDuration;
        double frequency;
    } cases[] = {{500, 0.5, 1000.0}, {0, 0.5, 0.0}, {500, 0.0, 0.0}, {3, -1.0, 0.0}};
    for (const auto& c : cases) {
        double frequency = -1;
        session->computeFrequency(c.count, frequency, c.actualDuration);
        EXPECT_EQ(frequency, c.frequency) << c.count << " in " << c.actualDuration;
    }
}

}  // namespace
