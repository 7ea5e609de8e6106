// Two threads loading the client library for the first time at once; and
// a child forked while another thread of its parent loads it.
#include "tidex/dynlib/TdmClientLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/ExitingChild.h"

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

// The next load of the client library waits here, outside the step that
// loads it, until let go.
std::atomic<bool> holdTheNextLoad{false};
std::atomic<bool> loadHeld{false};
std::atomic<bool> loadLetGo{false};

// Set in the child: a leak checker at its exit would find what its
// parent's other thread holds, whose stack it lacks.
bool childOfThreads = false;

} // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

extern "C" void* __real_qxdynlib_load(const char* fileName, int flags, qxerr_Status* status);

extern "C" void* __wrap_qxdynlib_load(const char* fileName, int flags, qxerr_Status* status) {
    if (std::strcmp(fileName, qxtidex::dynlib::kTdmClientLibraryName) == 0 && holdTheNextLoad.exchange(false)) {
        loadHeld = true;
        while (!loadLetGo.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return __real_qxdynlib_load(fileName, flags, status);
}

namespace {

// The parent's load is another thread's, which the child has not: the
// child loads the library for itself rather than wait for that load's end.
TEST(TdmClientLibraryConcurrencyTest, AChildForkedWhileAnotherThreadLoadsTheLibraryLoadsItsOwn) {
    holdTheNextLoad = true;
    std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> parentsOwn;
    std::thread loader([&] { parentsOwn = qxtidex::dynlib::loadTdmClientLibrary(); });
    while (!loadHeld.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const exitingchild::Result child = exitingchild::runAndExitWithin(std::chrono::seconds(20), [] {
        childOfThreads = true;
        std::printf("child: loaded %d\n", qxtidex::dynlib::loadTdmClientLibrary() != nullptr);
        return 0;
    });
    loadLetGo = true;
    loader.join();
    EXPECT_TRUE(parentsOwn);
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_EQ(child.output, "child: loaded 1\n");
}

} // namespace
