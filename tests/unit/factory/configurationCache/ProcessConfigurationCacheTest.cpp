// The process's configuration cache, built from a simulated machine's
// configuration folder: a drop while a build is under way, held where it
// waits for the file's lock, which another process holds, leaves that
// build's snapshot out of the cache.
#include "factory/ProcessConfigurationCache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "common/FileLockHolder.h"
#include "common/ThreadWait.h"
#include "config/ConfigurationData.h"

namespace {

using namespace std::chrono_literals;

constexpr char kConfigFile[] = "/var/lib/tamsa/tamsa.config";

// A simulated device's file in the configuration folder.
void putDevice(const std::string& stem, const std::string& serialNumber) {
    std::ofstream("/var/lib/tamsa/" + stem + ".fake")
        << R"({"serialNumber":")" << serialNumber
        << R"(","pciBusNumber":4,"pciDeviceNumber":0,"pciFunctionNumber":0,"pcieLinkWidth":1,)"
           R"("pcieMaxLinkWidth":1,"pciRevision":1,"pcieTransferRate":1,"pcieMaxTransferRate":1,)"
           R"("pciDeviceID":23377,"pciSubsystemID":18})";
}

// A device that appears during a build, which a lookup then misses and
// drops the cache for: the next take builds again and finds it, whatever
// the build under way at the drop made; that one is kept.
TEST(ProcessConfigurationCache, ABuildThatADropCameDuringIsNotKept) {
    putDevice("first", "F1");
    std::ofstream(kConfigFile).flush();
    filelockholder::FileLockHolder holder(kConfigFile);
    ASSERT_TRUE(holder.holding());
    tamsa::ProcessConfigurationCache& cache = tamsa::ProcessConfigurationCache::instance();

    std::atomic<pid_t> tid{0};
    tamsa::ConfigurationSnapshot spoiled;
    bool spoiledBuiltThere = false;
    std::exception_ptr failure;
    std::thread building([&] {
        tid = gettid();
        try {
            spoiled = cache.take(spoiledBuiltThere);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const bool underWay = threadwait::waitUntil(
        [&] { return tid.load() != 0 && threadwait::waitsForAFileLock(tid.load()); }, 20s);
    putDevice("second", "F2");
    cache.drop();
    holder.release();
    building.join();
    ASSERT_TRUE(underWay);
    ASSERT_FALSE(failure);
    ASSERT_TRUE(spoiled);
    EXPECT_TRUE(spoiledBuiltThere);

    bool builtHere = false;
    const tamsa::ConfigurationSnapshot next = cache.take(builtHere);
    EXPECT_TRUE(builtHere);
    EXPECT_NE(next, spoiled);
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("FAKE:TAMSA:first"), nullptr);
    EXPECT_NE(next->find("FAKE:TAMSA:second"), nullptr);

    bool builtAgain = true;
    EXPECT_EQ(cache.take(builtAgain), next);
    EXPECT_FALSE(builtAgain);
}

}  // namespace
