// Terminal sub-sessions of a 410 session over the terminal files of
// simdrv's simulated board: the bytes of a clock and of its stop and when
// the output goes off, reads against the board's FIFO with a time-out of 0,
// an overflowed buffer, and a driver that reports records it does not hand
// out.
#include <poll.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/TerminalCommands.h"
#include "unit/pxi410/BoardSessionFixture.h"
#include "unit/pxi410/SubSessions/StatusCodes.h"

namespace {

using namespace pxi410test;
using terminalcommands::Command;
using terminalcommands::command;

const std::string kPfi1 = kNode + ".pfi1";

class SubSessionBoard : public BoardSessionTest {
protected:
    // The terminal's accepted 32-byte commands.
    static std::vector<Command> commands(const std::string& file)
    {
        std::vector<uint8_t> bytes(sim_410_commands(file.c_str(), nullptr, 0));
        sim_410_commands(file.c_str(), bytes.data(), bytes.size());
        return terminalcommands::split(bytes);
    }
    Failure read(ViUInt32 count, double timeout, ViUInt32& got)
    {
        std::vector<ViUInt32> seconds(count), nanoseconds(count);
        std::vector<ViUInt16> fractions(count);
        std::vector<ViInt32> edges(count);
        return catchFailure([&] {
            session->readMultipleTriggerTimeStamp("PFI1", count, timeout, seconds.data(), nanoseconds.data(),
                                                  fractions.data(), edges.data(), &got);
        });
    }
};

TEST_F(SubSessionBoard, AClockAndItsStopAreTheCommandsOfTheDriverProtocol)
{
    session->createClock("PFI1", 30, 70, 2, 500, 0, 0, 0, 0);
    EXPECT_EQ(query(kPfi1, "output"), 1);
    // The stop of 0 is written as all ones: never.
    const Command clock = command(1, 2000000500u, 0xFFFFFFFFFFFFFFFFu, 30, 70);
    ASSERT_EQ(commands(kPfi1), std::vector<Command>{clock});
    session->clearClock("PFI1");
    EXPECT_EQ(commands(kPfi1), (std::vector<Command>{clock, command(4, 0), command(0, 0, 0)}));
    EXPECT_EQ(query(kPfi1, "output"), 0);
    EXPECT_EQ(query(kPfi1, "outputEnables"), 1);
    EXPECT_EQ(query(kPfi1, "outputDisables"), 1);
    // The sub-session was the terminal file's only holder.
    EXPECT_EQ(query(kPfi1, "openNow"), 0);
}

TEST_F(SubSessionBoard, AnOutputGoesOffNoSoonerThan10msAfterItsLevel0Event)
{
    const struct {
        const char* kind;
        std::function<void()> start;
        std::function<void()> end;
    } kinds[] = {
        {"clock", [&] { session->createClock("PFI1", 30, 70, 2, 0, 0, 0, 0, 0); },
         [&] { session->clearClock("PFI1"); }},
        {"future time events", [&] { session->createFutureTimeEvent("PFI1", 1, 2, 0, 0); },
         [&] { session->clearFutureTimeEvents("PFI1"); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        kind.start();
        kind.end();
        ASSERT_EQ(commands(kPfi1).back(), command(0, 0, 0));
        std::vector<uint64_t> arrivals(sim_410_commandTimes(kPfi1.c_str(), nullptr, 0));
        ASSERT_EQ(sim_410_commandTimes(kPfi1.c_str(), arrivals.data(), arrivals.size()), commands(kPfi1).size());
        const auto off = static_cast<uint64_t>(query(kPfi1, "outputOffAt"));
        EXPECT_EQ(query(kPfi1, "output"), 0);
        // The level-0 event has 10 ms to reach the output before it goes off.
        ASSERT_GT(off, arrivals.back());
        EXPECT_GE(off - arrivals.back(), 10000000u);
    }
}

TEST_F(SubSessionBoard, ATimeOutOfZeroDeliversWhatWaitsThenTimesOut)
{
    session->enableTimeStampTrigger("PFI1", 0);
    ASSERT_EQ(sim_410_edges(kPfi1.c_str(), 2000000000u, 1000000u, 3, 1), 0);
    ViUInt32 got = 0;
    Failure failure = read(5, 0.0, got);
    expectFixedFailure(failure, kDriverTimeout, "readTriggerTimestampBase");
    EXPECT_EQ(got, 3u);

    ASSERT_EQ(sim_410_edges(kPfi1.c_str(), 3000000000u, 1000000u, 5, 1), 0);
    failure = read(5, 0.0, got);
    EXPECT_FALSE(failure.raised) << failure.json;
    EXPECT_EQ(got, 5u);
}

TEST_F(SubSessionBoard, LostRecordsFailTheRead)
{
    session->timeStampBufferSizes["PFI1"] = 4;
    session->enableTimeStampTrigger("PFI1", 0);
    EXPECT_EQ(query(kPfi1, "bufferSize"), 4);
    ASSERT_EQ(sim_410_edges(kPfi1.c_str(), 2000000000u, 1000u, 6, 1), 0);
    ViUInt32 got = 0;
    expectFixedFailure(read(2, 1.0, got), kSwBufferFull, "readTriggerTimestampBase");
    EXPECT_EQ(got, 0u);
}

TEST_F(SubSessionBoard, ADriverSignallingRecordsItDoesNotHaveCannotKeepTheReadGoing)
{
    session->enableTimeStampTrigger("PFI1", 0);
    // Every poll says records wait; every read finds none (EAGAIN).
    ASSERT_EQ(sim_410_inject(kPfi1.c_str(), "poll", 0, POLLIN, 0, -1), 0);
    ViUInt32 got = 7;
    expectFixedFailure(read(2, 0.02, got), kDriverTimeout, "readMultipleTriggerTimeStamp");
    EXPECT_EQ(got, 0u);
    EXPECT_GT(query(kPfi1, "reads"), 1);
}

TEST_F(SubSessionBoard, APollThatTimesOutAtOnceEndsTheRead)
{
    session->enableTimeStampTrigger("PFI1", 0);
    ASSERT_EQ(sim_410_inject(kPfi1.c_str(), "poll", 0, 0, 0, 1), 0);
    ViUInt32 got = 7;
    // However long the time-out, the driver's time-out is the answer.
    expectFixedFailure(read(1, 5.0, got), kDriverTimeout, "readTriggerTimestampBase");
    EXPECT_EQ(got, 0u);
}

}  // namespace
