// A 410 session built through its constructor: gmock fakes of the board,
// the terminal factory and the manager, and the route library loaded from
// the stand-in (its call log and per-function failures). The fakes report
// their destruction, and a timeline puts fake calls and route-library calls
// into one order.
#pragma once

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pxi410/DeviceInterface.h"
#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalInterface.h"
#include "support/mero/loadMeroLib.h"
#include "unit/pxi410/BoardFixture.h"
#include "unit/support/mero/MeroStandIn.h"
#include "unit/tidex/MockManager.h"

namespace pxi410test {

// Events in the order they happen: fake calls as marked, and between them
// the route library's calls made since the last mark.
class Timeline {
public:
    void mark(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        drainLocked();
        events.push_back(event);
    }
    // The events so far, with the route-library calls up to now.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        drainLocked();
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Route-library calls so far count as seen.
    void skipRouteCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        seenRouteCalls = meroStandIn::calls().size();
    }

private:
    void drainLocked()
    {
        const std::vector<std::string> calls = meroStandIn::calls();
        for (size_t i = seenRouteCalls; i < calls.size(); ++i) {
            events.push_back("route " + calls[i]);
        }
        seenRouteCalls = calls.size();
    }

    std::mutex mutex;
    std::vector<std::string> events;
    size_t seenRouteCalls = 0;
};

class MockDevice : public tamsa::pxi410::DeviceInterface {
public:
    explicit MockDevice(Timeline* timeline) : timeline(timeline) {}
    ~MockDevice() override { timeline->mark("device destroyed"); }

    MOCK_METHOD(void, reset, (), (override));
    MOCK_METHOD(void, resetFrequency, (), (override));
    MOCK_METHOD(void, getTime, (uint64_t&), (override));
    MOCK_METHOD(void, setTime, (uint64_t), (override));
    MOCK_METHOD(void, readCurrentTemperature, (double&), (override));
    MOCK_METHOD(void, setPtpdState, (int32_t), (override));
    MOCK_METHOD(void, setGpsState, (int32_t), (override));
    MOCK_METHOD(uint32_t, getPtpdState, (), (override));
    MOCK_METHOD(uint32_t, getExtCalTimestamp, (), (override));
    MOCK_METHOD(void, getExtCalLastTemp, (double&), (override));
    MOCK_METHOD(uint32_t, getFirmwareRevision, (), (override));
    MOCK_METHOD(double, getOscillatorVoltage, (), (override));
    MOCK_METHOD(void, setOscillatorVoltage, (double), (override));
    MOCK_METHOD(uint8_t, getPLLIsLocked, (), (override));
    MOCK_METHOD(uint32_t, getTerminalStatePxiTrig, (), (override));
    MOCK_METHOD(uint32_t, getTerminalStatePfi, (), (override));

private:
    Timeline* timeline;
};

class MockTerminal : public tamsa::pxi410::TerminalInterface {
public:
    MOCK_METHOD(void, enableFutureTimeEvent, (), (override));
    MOCK_METHOD(void, disableFutureTimeEvent, (), (override));
    MOCK_METHOD(void, createFutureTimeEvent, (uint64_t, uint32_t), (override));
    MOCK_METHOD(void, clearFutureTimeEvents, (), (override));
    MOCK_METHOD(void, enableTriggerTimestamp, (uint32_t, uint32_t, int32_t), (override));
    MOCK_METHOD(void, disableTriggerTimestamp, (), (override));
    MOCK_METHOD(void, readTriggerTimestamp, (uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t&, double),
                (override));
    MOCK_METHOD(void, readTriggerTimestampNoWait,
                (uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t&, double), (override));
    MOCK_METHOD(void, createClock, (uint64_t, uint64_t, uint32_t, uint32_t), (override));
    MOCK_METHOD(void, clearClock, (), (override));
    MOCK_METHOD(void, enableIrig, (uint8_t), (override));
    MOCK_METHOD(void, disableIrig, (), (override));
    MOCK_METHOD(void, readIrigTimestamp, (uint64_t&), (override));
    MOCK_METHOD(void, getAvailableTimestamps, (uint32_t&), (override));
    MOCK_METHOD(void, enableDefaultTriggerTimestamp, (), (override));
    MOCK_METHOD(void, disableDefaultTriggerTimestamp, (), (override));
    MOCK_METHOD(void, readTriggerTimestampBase,
                (bool, uint64_t, tamsa::pxi410::TriggerTimestampRecord*, uint64_t&, double), (override));
};

class MockTerminalFactory : public tamsa::pxi410::TerminalInterface::Factory {
public:
    explicit MockTerminalFactory(Timeline* timeline) : timeline(timeline) {}
    ~MockTerminalFactory() override { timeline->mark("terminal factory destroyed"); }

    MOCK_METHOD(std::unique_ptr<tamsa::pxi410::TerminalInterface>, create, (const std::string&), (override));

private:
    Timeline* timeline;
};

class MockManager : public tidextest::MockManager {
public:
    explicit MockManager(Timeline* timeline) : timeline(timeline) {}
    ~MockManager() override { timeline->mark("manager destroyed"); }

private:
    Timeline* timeline;
};

// The session with its members open to the tests.
class ProbeSession : public tamsa::Pxi410Session {
public:
    using Pxi410Session::Pxi410Session;
    using Pxi410Session::clockSessions;
    using Pxi410Session::deviceInfo;
    using Pxi410Session::futureTimeEventSessions;
    using Pxi410Session::irigTimestampingEnabled;
    using Pxi410Session::routeSessions;
    using Pxi410Session::sessionLock;
    using Pxi410Session::timeStampBufferSizes;
    using Pxi410Session::timeStampTriggerSessions;
};

// A map entry whose release is marked on the timeline. The sub-session
// types are not complete here, so the entry owns a probe and points to
// nothing.
template <class SubSession>
std::shared_ptr<SubSession> probeEntry(Timeline& timeline, const std::string& event)
{
    struct Probe {
        Probe(Timeline* timeline, std::string event) : timeline(timeline), event(std::move(event)) {}
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;
        ~Probe() { timeline->mark(event); }
        Timeline* timeline;
        std::string event;
    };
    return std::shared_ptr<SubSession>(std::make_shared<Probe>(&timeline, event), nullptr);
}

struct SessionOptions {
    std::string alias = "Dev1";
    uint32_t deviceId = 0x5B51;
    std::string interfacePath = "/dev/tsync0";
};

// The fakes of one session, as the test still sees them once the session
// owns them.
struct SessionParts {
    testing::NiceMock<MockDevice>* device = nullptr;
    testing::NiceMock<MockTerminalFactory>* factory = nullptr;
    testing::NiceMock<MockManager>* manager = nullptr;
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process keeps a reference of its own, so that the call log
        // outlives a session that closes its library.
        library = dlopen(meroStandIn::kLibrary, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library, nullptr) << dlerror();
        meroStandIn::reset();
    }
    void TearDown() override
    {
        if (library != nullptr) {
            dlclose(library);
        }
    }

    std::unique_ptr<ProbeSession> makeSession(SessionParts& parts, const SessionOptions& options = {},
                                              std::unique_ptr<tamsa::pxi410::TerminalInterface::Factory> factory =
                                                  nullptr)
    {
        auto device = std::make_unique<testing::NiceMock<MockDevice>>(&timeline);
        auto manager = std::make_unique<testing::NiceMock<MockManager>>(&timeline);
        parts.device = device.get();
        parts.manager = manager.get();
        if (!factory) {
            auto fake = std::make_unique<testing::NiceMock<MockTerminalFactory>>(&timeline);
            parts.factory = fake.get();
            factory = std::move(fake);
        }
        tamsa::Pxi410DeviceInfo info;
        info.interface_path = options.interfacePath;
        info.alias = options.alias;
        info.device_id = options.deviceId;
        info.serial_number = 0x1A2B;
        return std::make_unique<ProbeSession>(std::move(device), info, std::move(factory),
                                              qxmeroapi::dynlib::loadMeroLib(), std::move(manager));
    }

    std::unique_ptr<ProbeSession> makeSession(const SessionOptions& options = {})
    {
        return makeSession(parts, options);
    }

    Timeline timeline;
    SessionParts parts;
    void* library = nullptr;
};

}  // namespace pxi410test
