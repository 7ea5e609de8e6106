// Two threads that build the process's first catalogue at the same moment
// both find it complete once their constructors return.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pxie220t/TerminalExpert.h"

using tamsa::pxie220t::TerminalExpert;

namespace {

TEST(TerminalExpertThreads, TheFirstTwoExpertsBothSeeTheWholeCatalogue) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    unsigned complete[2] = {0, 0};
    auto build = [&](int side) {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        TerminalExpert expert;
        for (uint32_t id = 1; id <= 131; ++id) {
            uint32_t found = 0;
            if (expert.GetTerminalIdFromName(expert.GetTerminalNameFromId(id), found) && found == id) ++complete[side];
        }
    };
    std::thread first(build, 0), second(build, 1);
    while (ready.load() < 2) std::this_thread::yield();
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(complete[0], 131u);
    EXPECT_EQ(complete[1], 131u);
}

}  // namespace
