// Reads that wait on a time-stamping use of a 410 while another thread
// ends the use, through libtamsa.so.1 in a simulated machine: each way a
// use ends wakes the read at once with the stamps it had, frees the
// terminal for another session as soon as it returns, and leaves the
// stamps that come after it to the terminal's next use.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TerminalMachine.h"

namespace {

using namespace pxi410e2e;

// Generous: only a read that sleeps through the end of its use runs out
// of it. The read itself would wait far longer.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr ViReal64 kReadTimeout = 30.0;
constexpr ViUInt32 kWanted = 5;
constexpr uint64_t kFirstUse = 1700000001000000000u;
constexpr uint64_t kNextUse = 1700000002000000000u;
constexpr uint64_t kPeriod = 1000;
const std::string kPfi2 = terminalFile("pfi2");

struct Stamps {
    ViStatus status = 0;
    ViUInt32 read = 0;
    std::vector<uint64_t> times;
};

// A read of up to `wanted` stamps; the times of those it counts.
Stamps readStamps(ViSession vi, const char* name, ViUInt32 wanted, ViReal64 timeout)
{
    std::vector<ViUInt32> seconds(wanted), nanoseconds(wanted);
    std::vector<ViUInt16> fractions(wanted);
    std::vector<ViInt32> edges(wanted);
    Stamps stamps;
    stamps.status = tamsa_ReadMultipleTriggerTimeStamp(vi, name, wanted, timeout, seconds.data(), nanoseconds.data(),
                                                       fractions.data(), edges.data(), &stamps.read);
    for (ViUInt32 i = 0; i < stamps.read && i < wanted; ++i) {
        stamps.times.push_back(uint64_t{seconds[i]} * 1000000000u + nanoseconds[i]);
    }
    return stamps;
}

std::vector<uint64_t> series(uint64_t first, size_t count)
{
    std::vector<uint64_t> times;
    for (size_t k = 0; k < count; ++k) {
        times.push_back(first + k * kPeriod);
    }
    return times;
}

class Pxi410TimeStampReads : public TerminalMachine {
protected:
    // Until the reader has taken what waited and waits for more.
    bool drained(const std::string& file)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (board.query("waiting", file) != 0) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(Pxi410TimeStampReads, EachEndOfAUseWakesItsReadAndLeavesTheLaterStampsToTheNextUse)
{
    const struct {
        const char* label;
        std::function<ViStatus(ViSession&)> end;
    } ends[] = {
        {"disable", [](ViSession& s) { return tamsa_DisableTimeStampTrigger(s, "PFI2"); }},
        {"AllConnected", [](ViSession& s) { return tamsa_DisableTimeStampTrigger(s, "AllConnected"); }},
        {"reset", [](ViSession& s) { return tamsa_reset(s); }},
        {"close",
         [](ViSession& s) {
             const ViStatus status = tamsa_close(s);
             s = 0;
             return status;
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.label);
        const ViSession other = open();
        ASSERT_NE(other, 0u);
        ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI2", 1), VI_SUCCESS);
        ASSERT_EQ(terminals.edges("pfi2", kFirstUse, kPeriod, 2), 0);
        const ViSession reading = vi;
        auto reader = std::async(std::launch::async,
                                 [reading] { return readStamps(reading, "PFI2", kWanted, kReadTimeout); });
        ASSERT_TRUE(drained(kPfi2));

        auto ending = std::async(std::launch::async, [&] { return end.end(vi); });
        // Not at once is a failure; the end still comes with the read's time-out.
        EXPECT_EQ(ending.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(ending.get(), VI_SUCCESS);
        // Off on the board, and free for another session, once the end returned.
        EXPECT_EQ(board.query("timestamping", kPfi2), 0);
        EXPECT_EQ(tamsa_EnableTimeStampTrigger(other, "pfi2", 1), VI_SUCCESS);
        ASSERT_EQ(terminals.edges("pfi2", kNextUse, kPeriod, 3), 0);

        EXPECT_EQ(reader.wait_for(kPatience), std::future_status::ready);
        const Stamps ended = reader.get();
        EXPECT_EQ(ended.status, tamsaerr_rsrcNotReserved);
        EXPECT_EQ(ended.read, 2u);
        EXPECT_EQ(ended.times, series(kFirstUse, 2));
        const Stamps next = readStamps(other, "pfi2", 3, 0.0);
        EXPECT_EQ(next.status, VI_SUCCESS);
        EXPECT_EQ(next.times, series(kNextUse, 3));

        EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
        if (vi == 0) {
            vi = open();
        } else {
            EXPECT_EQ(tamsa_DisableTimeStampTrigger(vi, "AllConnected"), VI_SUCCESS);
        }
    }
}

TEST_F(Pxi410TimeStampReads, AMeasurementWaitingForAnEdgeEndsWithTheCloseOfItsSession)
{
    ViReal64 outputs[3] = {-1, -1, -1};
    const ViSession measuring = vi;
    auto measurement = std::async(std::launch::async, [measuring, &outputs] {
        return tamsa_MeasureFrequency(measuring, "PFI2", 1000.0, &outputs[0], &outputs[1], &outputs[2]);
    });
    // Its time stamping on, two edges taken, the third awaited.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (board.query("timestamping", kPfi2) != 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(terminals.edges("pfi2", kFirstUse, kPeriod, 2), 0);
    ASSERT_TRUE(drained(kPfi2));

    ASSERT_EQ(tamsa_close(vi), VI_SUCCESS);
    vi = open();
    EXPECT_EQ(board.query("timestamping", kPfi2), 0);
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI2", 1), VI_SUCCESS);
    ASSERT_EQ(terminals.edges("pfi2", kNextUse, kPeriod, 3), 0);

    ASSERT_EQ(measurement.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(measurement.get(), tamsaerr_rsrcNotReserved);
    EXPECT_EQ(outputs[0], 0.0);
    EXPECT_EQ(outputs[1], 0.0);
    EXPECT_EQ(outputs[2], 0.0);
    EXPECT_EQ(readStamps(vi, "PFI2", 3, 0.0).times, series(kNextUse, 3));
}

}  // namespace
