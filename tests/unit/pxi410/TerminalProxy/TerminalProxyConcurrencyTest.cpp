// One terminal proxy serves several threads at once: commands never mix
// within a record, and readers waiting in poll together get every record
// exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pxi410/TerminalProxy.h"
#include "unit/pxi410/BoardFixture.h"

namespace {

using namespace pxi410test;
using tamsa::pxi410::TerminalProxy;
using tamsa::pxi410::TriggerTimestampRecord;

using Pxi410TerminalProxyConcurrency = BoardTest;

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
