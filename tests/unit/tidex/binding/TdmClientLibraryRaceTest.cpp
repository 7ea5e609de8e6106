// Two threads loading the client library for the first time at once.
#include "tidex/dynlib/TdmClientLibrary.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tidex/DynlibApi.h"
#include "tidex/Manager.h"
#include "tidex/SimClient.h"

namespace {

TEST(TdmClientLibraryConcurrencyTest, RacingFirstLoadsShareOneLibrary) {
    std::barrier start(2);
    std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> loaded[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            start.arrive_and_wait();
            loaded[i] = qxtidex::dynlib::loadTdmClientLibrary();
            qxtidex::DynlibApi api(&loaded[i]->interface());
            qxtidex::Manager manager(&api, "system");
            std::string json;
            manager.getTdmAttrJson("allTimeReferences", json);
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(loaded[0]);
    EXPECT_EQ(loaded[0].get(), loaded[1].get());
    tidextest::SimClient sim;
    EXPECT_EQ(sim.finalizeCount(), 2);
    EXPECT_EQ(sim.liveHandles(), 0);
}

} // namespace
