// The session mutex with two threads: a measurement holds it while it
// waits for privilege 3, which another file of the module holds. Missing
// outputs fail at once, the revision query and the software trigger take
// no lock, and a locking operation waits its turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "unit/pxie220t/Session/SessionBench.h"
#include "unit/pxie220t/SimulatedRouter/RouterClient.h"
#include <tamsa.h>

namespace {

using namespace tamsa::pxie220t;
using sessionbench::kPath;
using sessionbench::thrownCode;

// Each test parks a frequency measurement on a second thread: SetUp takes privilege 3 through a
// second descriptor, so the measurement waits for it while holding the session mutex.
// holdTheSession starts that thread and returns once the simulator has logged the waiting request.
// release gives the privilege back, after which the measurement finishes and stores its result in
// measured. Until then measured stays 0.0, which is how a test tells that the session is still
// held.
class SessionThreads : public sessionbench::SessionBench {
protected:
    void SetUp() override {
        SessionBench::SetUp();
        keepStandInLoaded();
        open();
        // With a signal of 0 the router answers the fixed pair, 1000 edges in 100000000 ticks, and
        // the measurement turns it into the 1000.0 the tests expect.
        ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
        other = ::open(kPath, O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // Privileges belong to a descriptor and nest for their holder, so the session's own
        // descriptor could not block itself.
        ASSERT_EQ(routerclient::call(other, 0x200301, {3}).status(), 0);
    }
    void TearDown() override {
        // The release must come before the join: after an early test failure the measurement may
        // still be waiting, and the join would hang.
        release();
        if (measurement.joinable()) measurement.join();
        if (other >= 0) ::close(other);
        SessionBench::TearDown();
    }

    // Starts a measurement on another thread and returns once it waits for
    // privilege 3, holding the session.
    void holdTheSession() {
        // Taken before the thread starts, so this index names the first call the measurement
        // makes.
        const size_t before = sim_220t_callCount(kPath);
        measurement = std::thread([this] {
            double actual = 0, frequency = 0, error = 0;
            session->measureFrequency("PFI0", 1.0, &actual, &frequency, &error);
            measured = frequency;
        });
        for (int i = 0; i < 20000 && sim_220t_callCount(kPath) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(expertbench::renderRemoteCall(before), "0x200301(3)");
    }
    void release() {
        // TearDown calls this again after a test has released; a second remote release would
        // answer kNotHeld and fail the test.
        if (released) return;
        released = true;
        EXPECT_EQ(routerclient::call(other, 0x200302, {3}).status(), 0);
    }

    int other = -1;
    bool released = false;
    std::thread measurement;
    std::atomic<double> measured{0.0};
};

TEST_F(SessionThreads, MissingOutputsFailAtOnceWhileAnotherThreadHoldsTheSession) {
    holdTheSession();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"temperature", [&] { session->readCurrentTemperature(nullptr); }},
        {"temperature", [&] { session->getExtCalLastTemp(nullptr); }},
        {"value", [&] { session->getAttributeViInt32("", TAMSA_ATTR_SERIAL_NUMBER, nullptr); }},
        {"value", [&] { session->getAttributeViReal64("", TAMSA_ATTR_PFI0_LEVEL, nullptr); }},
        {"value", [&] { session->getAttributeViBoolean("", TAMSA_ATTR_1150504, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        std::string detail;
        EXPECT_EQ(thrownCode(call, &detail), tamsaerr_invParameter) << name;
        EXPECT_NE(detail.find(std::string("\"") + name + R"(":"NULL"})"), std::string::npos) << detail;
    }
    EXPECT_EQ(measured.load(), 0.0) << "the measurement went on meanwhile";
    release();
    measurement.join();
    EXPECT_EQ(measured.load(), 1000.0);
}

TEST_F(SessionThreads, TheTriggerAndTheRevisionQueryTakeNoLockAndOtherOperationsWait) {
    holdTheSession();
    session->sendSoftwareTrigger("GlobalSoftwareTrigger");
    EXPECT_EQ(reg(0x200116), 1u);
    char driver[16] = {}, firmware[16] = {};
    session->revisionQuery(driver, firmware);
    EXPECT_STREQ(driver, "22.8");

    std::atomic<bool> done{false};
    std::thread waiting([&] {
        ViInt32 serialNumber = 0;
        session->getAttributeViInt32("", TAMSA_ATTR_SERIAL_NUMBER, &serialNumber);
        done = true;
    });
    // Gives the reader time to reach the mutex, so that a missing lock would show as done being
    // true.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "an attribute was read while the measurement held the session";
    // The reader needs the mutex and the measurement needs the privilege, so joining either thread
    // before this would hang.
    release();
    waiting.join();
    measurement.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(measured.load(), 1000.0);
}

}  // namespace
