// A 410 session whose gmock manager answers from a small in-memory service
// that logs every call in order: the five default instances in a chosen
// order, each with the members a test gives it. The writes and the reads
// are then asserted from the log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ApiFrame.h"
#include "tamsa.h"
#include "unit/pxi410/SessionFixture.h"
#include "unit/tidex/FakeService.h"

namespace pxi410attributes {

using namespace pxi410test;

inline const std::string k1588 = "IEEE 1588-2008_1";
inline const std::string k8021AS = "IEEE 802.1AS-2011_1";
inline const std::string kIrigB = "IRIG-B_1";
inline const std::string kGps = "GPS_1";
inline const std::string kPps = "PPS_1";

inline constexpr uint32_t kInvParameter = 0xBFFF0078u;
inline constexpr uint32_t kAttrReadonly = 0xBFFF001Fu;
inline constexpr uint32_t kNsupAttr = 0xBFFF001Du;
inline constexpr uint32_t kDestTerminalInUse = 0xBFFF0042u;
inline constexpr uint32_t kTerminalInvalid = 0xBFFA4036u;
inline constexpr uint32_t kTerminalNotSpecified = 0xBFFA404Eu;
inline constexpr uint32_t kRsrcReserved = 0xBFFA4047u;
inline constexpr uint32_t kRsrcUnavailable = 0xBFFA4046u;
inline constexpr uint32_t kTrAttrNotFound = 0xBFFA406Eu;
inline constexpr uint32_t kTrInstanceNotFound = 0xBFFA4066u;
inline constexpr int32_t kServiceValueNotFound = static_cast<int32_t>(0xBFFA8502u);
inline constexpr int32_t kServiceInstanceNotFound = static_cast<int32_t>(0xBFFA8501u);

inline const char* const kMissingParameter = "Encountered missing parameter needed for task completion.";

// The service's type name of a default instance.
inline std::string typeOf(const std::string& instance)
{
    if (instance == k1588) return "IEEE 1588-2008";
    if (instance == k8021AS) return "IEEE 802.1AS-2011";
    if (instance == kIrigB) return "IRIG-B";
    if (instance == kGps) return "GPS";
    return "PPS";
}

// The status the C API reports for what the action throws.
inline ViStatus reported(const std::function<void()>& action)
{
    return tamsa::apiFrame([&] {
        action();
        return VI_SUCCESS;
    });
}

class ServiceTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        service.failures.clear();
    }
    void TearDown() override
    {
        session.reset();
        SessionTest::TearDown();
    }

    // The session over the service; the five instances, disabled at
    // priority 0, in the service's order given.
    void open(const SessionOptions& options = {},
              const std::vector<std::string>& order = {k1588, k8021AS, kIrigB, kGps, kPps})
    {
        for (const std::string& name : order) {
            service.addInstance(name, typeOf(name));
            service.set(name, "isEnabled", "false");
            service.set(name, "priority", "0");
        }
        service.set(kIrigB, "meroReservationStatus", "0");
        service.set(kPps, "terminalAvailable", "true");
        session = makeSession(parts, options);
        forwardTo(service, *parts.manager);
    }

    // An instance as the service reports it now.
    void instance(const std::string& name, bool enabled, const std::string& priority)
    {
        service.set(name, "isEnabled", enabled ? "true" : "false");
        service.set(name, "priority", priority);
    }

    // The service's log so far counts as seen.
    void forget() { service.calls.clear(); }

    // The writes since the last forget(), as "instance key value".
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& call : service.writes()) {
            out.push_back(call.substr(std::string("setTrAttr ").size()));
        }
        return out;
    }

    static void forwardTo(tidextest::FakeService& to, MockManager& manager)
    {
        using testing::_;
        using testing::Invoke;
        using Fake = tidextest::FakeService;
        ON_CALL(manager, getApiVersion()).WillByDefault(Invoke(&to, &Fake::getApiVersion));
        ON_CALL(manager, getSelectedTrId(_)).WillByDefault(Invoke(&to, &Fake::getSelectedTrId));
        ON_CALL(manager, getSelectedTrOffsetNanos(_)).WillByDefault(Invoke(&to, &Fake::getSelectedTrOffsetNanos));
        ON_CALL(manager, getTdmAttrJson(_, _)).WillByDefault(Invoke(&to, &Fake::getTdmAttrJson));
        ON_CALL(manager, getTdmMetadataJson(_)).WillByDefault(Invoke(&to, &Fake::getTdmMetadataJson));
        ON_CALL(manager, getTrAttrJson(_, _, _)).WillByDefault(Invoke(&to, &Fake::getTrAttrJson));
        ON_CALL(manager, getTrMetadataJson(_, _)).WillByDefault(Invoke(&to, &Fake::getTrMetadataJson));
        ON_CALL(manager, setTrAttr(_, _, _)).WillByDefault(Invoke(&to, &Fake::setTrAttr));
        ON_CALL(manager, restartService()).WillByDefault(Invoke(&to, &Fake::restartService));
        ON_CALL(manager, bringDownService()).WillByDefault(Invoke(&to, &Fake::bringDownService));
        ON_CALL(manager, bringUpService()).WillByDefault(Invoke(&to, &Fake::bringUpService));
        ON_CALL(manager, persistConfig()).WillByDefault(Invoke(&to, &Fake::persistConfig));
        ON_CALL(manager, updateTrFromConfig(_)).WillByDefault(Invoke(&to, &Fake::updateTrFromConfig));
        ON_CALL(manager, adjustTime(_, _)).WillByDefault(Invoke(&to, &Fake::adjustTime));
    }

    // Declared before the session, which calls it until it is gone.
    tidextest::FakeService service;
    std::unique_ptr<ProbeSession> session;
};

// The detail of a missing output: the message and "value":"NULL".
inline void expectMissingParameter(const Failure& failure)
{
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(static_cast<uint32_t>(failure.code), kInvParameter) << failure.json;
    EXPECT_EQ(failure.names("tamsa_debug"), (std::vector<std::string>{"message", "value"})) << failure.json;
    EXPECT_EQ(failure.text("tamsa_debug.message"), kMissingParameter);
    EXPECT_EQ(failure.text("tamsa_debug.value"), "NULL");
}

}  // namespace pxi410attributes
