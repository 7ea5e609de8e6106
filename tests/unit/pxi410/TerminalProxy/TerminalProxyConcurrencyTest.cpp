// One terminal proxy serves several threads at once: commands never mix
// within a record, readers waiting in poll together get every record
// exactly once, and a read of a time-stamping use that another thread ends
// takes no record of the terminal's next use, whenever the end comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pxi410/TerminalProxy.h"
#include "pxi410/UseEnd.h"
#include "unit/pxi410/BoardFixture.h"
#include "unit/pxi410/Gate.h"

namespace {

using namespace pxi410test;
using tamsa::pxi410::TerminalProxy;
using tamsa::pxi410::TriggerTimestampRecord;

using Pxi410TerminalProxyConcurrency = BoardTest;

// The stamps of a terminal's use and of its next use, told apart by time.
constexpr uint64_t kUseStamps = 1000;
constexpr uint64_t kNextUseStamps = 900000;

// What one read of a use returned.
struct UseRead {
    bool open = false;
    uint64_t read = 0;
    std::vector<uint64_t> stamps;
};

// A time-stamping use of PFI0 with two stamps waiting, whose read another
// thread makes while the test ends the use and starts the next one.
class UseEndsDuringARead : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        terminal = std::make_unique<TerminalProxy>(kPfi0);
    }

    // Starts the read; it waits at the gate inside its next call of `op`
    // ("poll" or "read") on the terminal file when this returns.
    void startReadHeldIn(const char* op)
    {
        terminal->enableDefaultTriggerTimestamp();
        ASSERT_EQ(sim_410_edges(kPfi0.c_str(), kUseStamps, 1, 2, 1), 0);
        ASSERT_EQ(sim_drv_onNextCall(kPfi0.c_str(), op, [](void* at) { static_cast<Gate*>(at)->waitAtGate(); },
                                     &gate),
                  0);
        reader = std::async(std::launch::async, [this] {
            TriggerTimestampRecord records[8] = {};
            UseRead result;
            result.read = 99;
            result.open = terminal->readTriggerTimestampOfUse(8, records, result.read, 60.0, use);
            for (uint64_t k = 0; k < result.read && k < 8; ++k) result.stamps.push_back(records[k].timestamp);
            return result;
        });
        gate.awaitArrival();
    }

    // The use ends and the next one starts on the same proxy, as a stop and
    // a later enabling do.
    void endAndStartTheNextUse()
    {
        use.end();
        terminal->disableTriggerTimestamp();
        terminal->enableDefaultTriggerTimestamp();
        ASSERT_EQ(sim_410_edges(kPfi0.c_str(), kNextUseStamps, 1, 3, 1), 0);
    }

    // The read, which uses the others, goes first.
    std::unique_ptr<TerminalProxy> terminal;
    tamsa::pxi410::UseEnd use;
    Gate gate;
    std::future<UseRead> reader;
};

// The read's poll has seen the use's records when the use ends and the next
// one is fed. Guards a read that takes records without keeping its use
// open, or whose keeping holds a use that has ended.
TEST_F(UseEndsDuringARead, AReadWokenBetweenItsPollAndItsReadTakesNoneOfTheNextUsesStamps)
{
    startReadHeldIn("poll");
    endAndStartTheNextUse();
    gate.open();
    const UseRead got = reader.get();
    EXPECT_FALSE(got.open);
    EXPECT_EQ(got.read, 0u);
    EXPECT_EQ(got.stamps, std::vector<uint64_t>{});
    EXPECT_EQ(query(kPfi0, "waiting"), 3) << "the next use's stamps are its own";
}

// The use ends while its read is inside the driver's read: the end waits
// for it, so the read takes the use's own stamps and the next use starts
// after. Guards a read that takes records without keeping its use open.
TEST_F(UseEndsDuringARead, TheEndOfAUseWaitsForItsReadInProgress)
{
    // Long past what an end that does not wait needs to return.
    constexpr auto kEndUnderWay = std::chrono::milliseconds(200);
    startReadHeldIn("read");
    std::future<void> next = std::async(std::launch::async, [this] { endAndStartTheNextUse(); });
    EXPECT_TRUE(next.wait_for(kEndUnderWay) == std::future_status::timeout) << "the end did not wait for the read";
    gate.open();
    const UseRead got = reader.get();
    next.get();
    EXPECT_TRUE(got.open);
    EXPECT_EQ(got.stamps, (std::vector<uint64_t>{kUseStamps, kUseStamps + 1}));
    EXPECT_EQ(query(kPfi0, "waiting"), 3);
}

TEST_F(Pxi410TerminalProxyConcurrency, CommandsOfManyThreadsStayWhole)
{
    TerminalProxy terminal(kPfi0);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kEach = 200;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&terminal, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const uint32_t level = t * kEach + i;
                terminal.createFutureTimeEvent(0xA000000000000000u | level, level);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::string bytes(sim_410_commands(kPfi0.c_str(), nullptr, 0), '\0');
    sim_410_commands(kPfi0.c_str(), bytes.data(), bytes.size());
    ASSERT_EQ(bytes.size(), 32u * kThreads * kEach);
    std::set<uint32_t> levels;
    for (size_t at = 0; at < bytes.size(); at += 32) {
        uint32_t level = 0;
        uint64_t time = 0;
        memcpy(&level, bytes.data() + at + 8, 4);
        memcpy(&time, bytes.data() + at + 16, 8);
        EXPECT_EQ(time, 0xA000000000000000u | level);
        levels.insert(level);
    }
    EXPECT_EQ(levels.size(), kThreads * kEach);
}

TEST_F(Pxi410TerminalProxyConcurrency, WaitingReadersShareTheRecords)
{
    TerminalProxy terminal(kTrig3);
    terminal.enableTriggerTimestamp(0, 1, 100000);
    constexpr uint32_t kBursts = 200;
    constexpr uint32_t kPerBurst = 5;
    constexpr uint64_t kTotal = uint64_t{kBursts} * kPerBurst;
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> wrong{false};
    std::vector<std::vector<uint64_t>> seen(3);
    std::vector<std::thread> readers;
    for (size_t r = 0; r < seen.size(); ++r) {
        readers.emplace_back([&, r] {
            TriggerTimestampRecord records[8];
            while (taken.load() < kTotal) {
                uint64_t read = 0;
                try {
                    // A short wait, so that a reader that lost the race looks again.
                    terminal.readTriggerTimestampNoWait(8, records, read, 0.05);
                } catch (...) {
                    wrong = true;
                    return;
                }
                for (uint64_t i = 0; i < read; ++i) seen[r].push_back(records[i].timestamp);
                taken += read;
            }
        });
    }
    for (uint32_t b = 0; b < kBursts; ++b) {
        ASSERT_EQ(sim_410_edges(kTrig3.c_str(), uint64_t{b} * kPerBurst, 1, kPerBurst, 1), 0);
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_FALSE(wrong);

    std::set<uint64_t> all;
    size_t count = 0;
    for (const auto& times : seen) {
        count += times.size();
        all.insert(times.begin(), times.end());
    }
    EXPECT_EQ(count, kTotal);
    EXPECT_EQ(all.size(), kTotal);
    EXPECT_EQ(*all.rbegin(), kTotal - 1);
}

}  // namespace
