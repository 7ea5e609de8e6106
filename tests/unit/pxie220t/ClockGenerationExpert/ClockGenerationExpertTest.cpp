// The clock-generation expert with the real register proxy and privilege
// expert on simdrv's simulated 220T router; the session's expert manager
// and routing expert are mocks. The routing mock's sync-clock reads make
// the traffic the routing expert makes: privilege 0 around one source read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pxie220t/ClockGenerationExpert.h"
#include "pxie220t/ClockGenerationHelper.h"
#include "pxie220t/PrivilegeExpert.h"
#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/iClockGenerationExpert.h"
#include "pxie220t/iExpertManager.h"
#include "pxie220t/iRoutingExpert.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"
#include "tamsa.h"
#include "unit/pxie220t/FixedFlagExpert.h"

namespace {

using tamsa::pxie220t::ClockGenerationExpert;
using tamsa::pxie220t::ClockGenerationHelper;
using tamsa::pxie220t::ClockGenerationImage;
using testing::_;
using testing::AnyNumber;
using testing::InSequence;
using testing::Return;
using testing::StrictMock;

// The device is added, opened and inspected under this one path, so the proxy and the sim_220t_
// helpers look at the same simulated router.
constexpr char kPath[] = "/dev/qxsim/pxie220t0";
// The constant does not fit a positive int32_t, so the cast makes it -1074118586. The failure
// cases hold it as int64_t, where it stays negative and still matches failure.code().
constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
// These ids serve twice: they name the entries of the device's call log, and they tell
// sim_220t_get, sim_220t_set and sim_220t_fail which state or call is meant. Asking with kAcquire
// gives the hold count of a privilege.
constexpr uint32_t kAcquire = 0x200301;
constexpr uint32_t kRelease = 0x200302;
constexpr uint32_t kGetSource = 0x200104;
constexpr uint32_t kReadImage = 0x200401;
constexpr uint32_t kWriteImage = 0x200402;
constexpr uint32_t kGetFlag = 0x200403;
constexpr uint32_t kSetFlag = 0x200404;

// The fixture sets expectations for the privilege and routing getters alone. Under StrictMock a
// request for either other expert fails the test.
class MockExpertManager : public tamsa::pxie220t::iExpertManager {
public:
    MOCK_METHOD(tamsa::pxie220t::iTerminalExpert*, getTerminalExpert, (), (override));
    MOCK_METHOD(tamsa::pxie220t::iPrivilegeExpert*, getPrivilegeExpert, (), (override));
    MOCK_METHOD(tamsa::pxie220t::iRoutingExpert*, getRoutingExpert, (), (override));
    MOCK_METHOD(tamsa::pxie220t::iClockGenerationExpert*, getClockGenerationExpert, (), (override));
};

// Just the two sync-clock getters and IsValidDdsSyncClockFrequency ever get expectations here. The
// remaining methods exist to make the class concrete, and under StrictMock a call to one of them
// is a failure.
class MockRoutingExpert : public tamsa::pxie220t::iRoutingExpert {
public:
    MOCK_METHOD(std::string, GetFrontSyncClockSource, (), (override));
    MOCK_METHOD(void, SetFrontSyncClockSource, (const char*), (override));
    MOCK_METHOD(std::string, GetRearSyncClockSource, (), (override));
    MOCK_METHOD(void, SetRearSyncClockSource, (const char*), (override));
    MOCK_METHOD(bool, IsValidDdsSyncClockFrequency, (double), (override));
    MOCK_METHOD(void, ConnectTrigTerminals, (const char*, const char*, const char*, int32_t, int32_t), (override));
    MOCK_METHOD(void, DisconnectTrigTerminals, (const char*, const char*), (override));
    MOCK_METHOD(void, ConnectClkTerminals, (const char*, const char*), (override));
    MOCK_METHOD(void, DisconnectClkTerminals, (const char*, const char*), (override));
    MOCK_METHOD(void, SendSoftwareTrigger, (const char*), (override));
    MOCK_METHOD(void, ConnectSWTrigToTerminal, (const char*, const char*, const char*, int32_t, int32_t, double),
                (override));
    MOCK_METHOD(void, DisconnectSWTrigFromTerminal, (const char*, const char*), (override));
    MOCK_METHOD(uint32_t, GetAttribute1150202, (), (override));
    MOCK_METHOD(void, SetAttribute1150202, (uint32_t), (override));
    MOCK_METHOD(uint32_t, GetAttribute1150203, (), (override));
    MOCK_METHOD(void, SetAttribute1150203, (uint32_t), (override));
    MOCK_METHOD(bool, GetTerminalFlag, (uint32_t), (override));
    MOCK_METHOD(void, SetTerminalFlag, (uint32_t, bool), (override));
    MOCK_METHOD(void, SetPxiTrigForResettingCounters, (const char*), (override));
    MOCK_METHOD(std::string, GetPxiTrigForResettingCounters, (), (override));
};

using Bytes = std::array<uint8_t, 32>;

// Copies the object representation, padding included, so two images compare equal only if their
// padding does too. The image must be exactly as large as Bytes: a larger one would overrun the
// array and a smaller one would leave its tail unset.
Bytes bytesOf(const ClockGenerationImage& image) {
    Bytes bytes;
    std::memcpy(bytes.data(), &image, sizeof image);
    return bytes;
}

// Runs the calculator apart from the device, with the range flag supplied by FixedFlagExpert.
// Expected images thus come from the same calculator class, and the tests check what the expert
// does around it rather than its arithmetic. The status check is an EXPECT because ASSERT macros
// cannot be used in a function that returns a value.
ClockGenerationImage referenceImage(double f, uint32_t flag = 0) {
    FixedFlagExpert expert(flag);
    ClockGenerationHelper calculator(&expert);
    nQXKORES100::tStatus status;
    ClockGenerationImage image = calculator.CalculateClockGenerationImage(f, status);
    EXPECT_EQ(status.code, 0);
    // Needed because the images are compared byte by byte through bytesOf, where stale padding
    // would count as a difference.
    tamsa::pxie220t::clearImagePadding(image);
    return image;
}

uint32_t referencePathSelect(const ClockGenerationImage& image) {
    ClockGenerationHelper calculator(nullptr);
    nQXKORES100::tStatus status;
    return calculator.CalculateImagePathSelect(image, status);
}

double decoded(const ClockGenerationImage& image) {
    ClockGenerationHelper calculator(nullptr);
    nQXKORES100::tStatus status;
    return calculator.DecodeImageFrequency(image, status);
}

uint32_t u32At(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Takes the reporting function's name out of the JSON text that what() carries. cJSON lookups
// accept a null parent, so unparsable text, a missing object or a missing key all end in
// "<missing>" instead of a crash.
std::string debugFunc(const qxerr::Exception& failure) {
    cJSON* tree = cJSON_Parse(failure.what());
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(tree, "tamsa_debug");
    const cJSON* func = cJSON_GetObjectItemCaseSensitive(debug, "func");
    // The name is copied into a std::string before the tree is deleted, because valuestring
    // belongs to the tree.
    std::string out = cJSON_IsString(func) ? func->valuestring : "<missing>";
    cJSON_Delete(tree);
    return out;
}

class ClockGenerationExpertTest : public testing::Test {
protected:
    // The device has to be registered before the proxy can open it. The experts were built earlier
    // with the proxy's address, so opening the proxy here is enough for them. A failed ASSERT in
    // SetUp keeps the test body from running.
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        nQXKORES100::tStatus status;
        proxy.openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override {
        // Closed before the reset, while the simulated device still exists.
        proxy.close();
        sim_drv_reset();
    }

    // The session's getters, as often as the expert asks.
    void allowExperts() {
        // Tests that skip allowExperts make a point by it: with a strict manager, any request for
        // the privilege or routing expert then fails.
        EXPECT_CALL(manager, getPrivilegeExpert()).Times(AnyNumber()).WillRepeatedly(Return(&privileges));
        EXPECT_CALL(manager, getRoutingExpert()).Times(AnyNumber()).WillRepeatedly(Return(&routing));
    }

    // The two sync-clock sources the routing mock reports, each read under
    // its own guard of privilege 0 with one remote call; the holds of the
    // privileges during each read are kept.
    void sources(const std::string& front, const std::string& rear) {
        // Expectations created while this object lives are ordered, so the front source must be
        // read before the rear one, even after the function has returned. WillOnce allows a single
        // read of each, so every set that gets as far as the sources needs a fresh call of this
        // helper.
        InSequence order;
        // The name is captured by value, since the action runs long after the reference parameter
        // may have gone.
        EXPECT_CALL(routing, GetFrontSyncClockSource()).WillOnce([this, front] { return readSource(0, front); });
        EXPECT_CALL(routing, GetRearSyncClockSource()).WillOnce([this, rear] { return readSource(1, rear); });
    }

    // The guard lives until the return, which gives the log entries acquire 0, get source, release
    // 0. The hold counts are taken in between through the simulator and do not show up in the log.
    std::string readSource(uint32_t which, const std::string& name) {
        tamsa::pxie220t::PrivilegeGuard guard(&privileges, 0);
        guard.acquireAll();
        std::array<uint64_t, 3> held{};
        for (uint32_t id = 0; id < 3; ++id) sim_220t_get(kPath, kAcquire, id, &held[id]);
        holdsDuringReads.push_back(held);
        nQXKORES100::tStatus status;
        proxy.getSyncClockSource(which, status);
        EXPECT_EQ(status.code, 0);
        return name;
    }

    // The routing expert's rule: 0 < f <= 200 MHz.
    void ddsRule() {
        // WillRepeatedly without Times also accepts no call, so cases without a DDS source pass.
        // Tests that leave this helper out fail if the expert asks for the rule at all.
        EXPECT_CALL(routing, IsValidDdsSyncClockFrequency(_)).WillRepeatedly([](double f) {
            return f > 0 && f <= 200000000;
        });
    }

    // The calls the device served since the fixture started or the last
    // clearLog, named; privileges and sync clocks with their first field.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        const size_t count = sim_220t_callCount(kPath);
        // Starting at logStart hides earlier calls, while the device's log itself keeps them.
        for (size_t i = logStart; i < count; ++i) {
            uint32_t id = 0;
            uint8_t in[64] = {};
            uint32_t inSize = 0;
            sim_220t_call(kPath, i, &id, in, &inSize);
            switch (id) {
                case kAcquire: out.push_back("acquire " + std::to_string(u32At(in, 0))); break;
                case kRelease: out.push_back("release " + std::to_string(u32At(in, 0))); break;
                case kGetSource: out.push_back("get source " + std::to_string(u32At(in, 0))); break;
                case kReadImage: out.push_back("read image"); break;
                case kWriteImage: out.push_back("write image"); break;
                case kGetFlag: out.push_back("get flag"); break;
                case kSetFlag: out.push_back("set flag"); break;
                // Calls without a name of their own appear as hexadecimal ids; the DAC test
                // expects strings such as 0x200405.
                default: {
                    char text[16];
                    std::snprintf(text, sizeof text, "%#x", id);
                    out.push_back(text);
                }
            }
        }
        return out;
    }

    // The input block of the last call with this id.
    std::vector<uint8_t> lastInput(uint32_t wanted) const {
        // Searches the whole log regardless of logStart, each later match replacing the earlier
        // one. The block stays empty if the id was never called, so callers assert its size before
        // indexing, and it is cut at the 64 bytes of the local buffer.
        std::vector<uint8_t> block;
        const size_t count = sim_220t_callCount(kPath);
        for (size_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            uint8_t in[64] = {};
            uint32_t inSize = 0;
            sim_220t_call(kPath, i, &id, in, &inSize);
            if (id == wanted) block.assign(in, in + std::min<uint32_t>(inSize, 64));
        }
        return block;
    }

    void clearLog() { logStart = sim_220t_callCount(kPath); }

    // Places the image directly in the simulator, so no call is logged. The path select is passed
    // separately and is not derived from the image. The ASSERT leaves just this helper, not the
    // calling test.
    void setDeviceImage(const ClockGenerationImage& image, uint32_t pathSelect) {
        const Bytes bytes = bytesOf(image);
        ASSERT_EQ(sim_220t_setImage(kPath, bytes.data(), pathSelect), 0);
    }

    // Also fills pathSelect, so callers compare the image first and the path select afterwards.
    Bytes deviceImage(uint32_t& pathSelect) const {
        Bytes bytes{};
        sim_220t_image(kPath, bytes.data(), &pathSelect);
        return bytes;
    }

    // Covers privilege 3 as well, which the expert does not take in these tests. The count starts
    // at 99 so that a value never written cannot pass for zero.
    void expectNoHolds() const {
        for (uint32_t id = 0; id < 4; ++id) {
            uint64_t held = 99;
            ASSERT_EQ(sim_220t_get(kPath, kAcquire, id, &held), 0);
            EXPECT_EQ(held, 0u) << "privilege " << id;
        }
    }

    // Declaration order matters: the privilege expert and the clock expert are built from pointers
    // to members above them and are destroyed before those members.
    tamsa220::tInterfaceProxy_tamsa proxy;
    tamsa::pxie220t::PrivilegeExpert privileges{&proxy};
    StrictMock<MockExpertManager> manager;
    StrictMock<MockRoutingExpert> routing;
    ClockGenerationExpert expert{&proxy, &manager};
    // One entry per source read, holding the counts of privileges 0, 1 and 2 at that moment.
    std::vector<std::array<uint64_t, 3>> holdsDuringReads;
    size_t logStart = 0;
};

// The log of a set that goes all the way: three privileges in ascending order, the current image,
// both sync-clock sources, the range flag, the write, then the releases in reverse. Tests for
// paths that skip the flag erase that entry from a copy.
const std::vector<std::string> kFullSequence = {
    "acquire 0", "acquire 1", "acquire 2", "read image", "acquire 0", "get source 0", "release 0", "acquire 0",
    "get source 1", "release 0", "get flag", "write image", "release 2", "release 1", "release 0"};

TEST_F(ClockGenerationExpertTest, SettingAFrequencySendsTheCalculatedImageUnderPrivileges) {
    struct Case {
        double f;
        uint32_t flag;
    };
    // PLL, DDS alone, DDS with post-divider, PLL with the reduced range set.
    for (const Case& c : {Case{1500000000, 0}, Case{200000000, 0}, Case{10000000, 0}, Case{275000000, 1}}) {
        SCOPED_TRACE(testing::Message() << "f = " << c.f << ", flag " << c.flag);
        // Each case starts from the restored device with logStart back at 0, because an index left
        // from an earlier log would hide the new calls.
        sim_220t_restore(kPath);
        logStart = 0;
        holdsDuringReads.clear();
        ASSERT_EQ(sim_220t_set(kPath, kGetFlag, 0, c.flag), 0);
        allowExperts();
        sources("PXI_Clk10", "PXI_Clk10");

        expert.SetClockGenerationFrequencyHz(c.f);

        // Compared before the frequency is read back, which would add another read image entry.
        EXPECT_EQ(calls(), kFullSequence);
        const ClockGenerationImage expected = referenceImage(c.f, c.flag);
        // Starts at a value no path uses, so an unfilled result cannot match.
        uint32_t pathSelect = 99;
        EXPECT_EQ(deviceImage(pathSelect), bytesOf(expected));
        EXPECT_EQ(pathSelect, referencePathSelect(expected));
        const std::vector<uint8_t> write = lastInput(kWriteImage);
        // The block is 16 bytes, too small to hold the 32-byte image. The path select sits in it
        // at offset 8 and must equal the one the device took over.
        ASSERT_EQ(write.size(), 16u);
        EXPECT_EQ(u32At(write.data(), 8), pathSelect);
        // Privilege 0 nests once inside each source read; 1 and 2 stay held.
        const std::array<uint64_t, 3> nested = {2, 1, 1};
        EXPECT_EQ(holdsDuringReads, (std::vector<std::array<uint64_t, 3>>{nested, nested}));
        expectNoHolds();
        // The image quantises the request, so the tolerance is relative: at 1.5 GHz it is 1.5 Hz.
        EXPECT_NEAR(expert.GetClockGenerationFrequencyHz(), c.f, c.f * 1e-9);
        // Checks this case's two reads here rather than at the end of the test. It also removes
        // the getter expectations, which is why allowExperts is called again in every pass.
        testing::Mock::VerifyAndClearExpectations(&routing);
        testing::Mock::VerifyAndClearExpectations(&manager);
    }
}

// At 1 Hz the expert writes without asking for the range flag, and the path select becomes 8. The
// rest of the sequence is unchanged.
TEST_F(ClockGenerationExpertTest, BelowTheDdsPathTheRangeIsNotAsked) {
    allowExperts();
    sources("PXI_Clk10", "PXI_Clk10");
    expert.SetClockGenerationFrequencyHz(1);
    std::vector<std::string> expected = kFullSequence;
    expected.erase(std::find(expected.begin(), expected.end(), "get flag"));
    EXPECT_EQ(calls(), expected);
    uint32_t pathSelect = 0;
    EXPECT_EQ(deviceImage(pathSelect), bytesOf(referenceImage(1)));
    EXPECT_EQ(pathSelect, 8u);
}

// The expert decodes the current image and compares it with the request as doubles. On a match it
// releases the privileges without reading the sources; no source expectation exists at that point,
// so such a read would fail on the strict mock.
TEST_F(ClockGenerationExpertTest, TheFrequencyAlreadyGeneratedSendsNothingAfterTheRead) {
    allowExperts();
    const ClockGenerationImage current = referenceImage(1234567890);
    setDeviceImage(current, 1);
    const double generated = decoded(current);
    // The second half depends on this: if the decoded value equalled the round number, that
    // request would be skipped too and the full sequence would never appear.
    ASSERT_NE(generated, 1234567890.0) << "the image quantises the request";

    expert.SetClockGenerationFrequencyHz(generated);
    EXPECT_EQ(calls(), (std::vector<std::string>{"acquire 0", "acquire 1", "acquire 2", "read image", "release 2",
                                                 "release 1", "release 0"}));

    // The request itself differs from the read-back as a double: it is sent.
    clearLog();
    sources("PXI_Clk10", "PXI_Clk10");
    expert.SetClockGenerationFrequencyHz(1234567890);
    EXPECT_EQ(calls(), kFullSequence);

    // The stopped clock, asked to stop.
    sim_220t_restore(kPath);
    logStart = 0;
    // The restored device decodes to 0, so a request for 0 counts as already generated.
    expert.SetClockGenerationFrequencyHz(0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"acquire 0", "acquire 1", "acquire 2", "read image", "release 2",
                                                 "release 1", "release 0"}));
}

TEST_F(ClockGenerationExpertTest, ZeroSendsTheStopImage) {
    allowExperts();
    // A running clock is needed first, since on a stopped one the request for 0 would end after
    // the read.
    setDeviceImage(referenceImage(200000000), 2);
    // The sources are read for a stop as well, because a DDS sync clock forbids stopping.
    sources("PXI_Clk10", "PXI_Clk10");

    expert.SetClockGenerationFrequencyHz(0);

    std::vector<std::string> expected = kFullSequence;
    expected.erase(std::find(expected.begin(), expected.end(), "get flag"));
    EXPECT_EQ(calls(), expected);
    uint32_t pathSelect = 99;
    // The stop image is zero except for byte 9, and its path select is 0.
    Bytes stop{};
    stop[9] = 1;
    EXPECT_EQ(deviceImage(pathSelect), stop);
    EXPECT_EQ(pathSelect, 0u);
    EXPECT_EQ(expert.GetClockGenerationFrequencyHz(), 0.0);
}

// Either source being DDS brings in the rule 0 < f <= 200 MHz. So 0 and 250 MHz are refused with
// DDS at the front or the rear, while 200 MHz, the inclusive limit, is accepted.
TEST_F(ClockGenerationExpertTest, DdsSyncClockRefusesStopAndAbove200MHz) {
    struct Case {
        const char* front;
        const char* rear;
        double f;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"DDS", "PXI_Clk10", 0, false},        {"DDS", "PXI_Clk10", 250000000, false},
        {"PXI_Clk10", "DDS", 0, false},        {"PXI_Clk10", "DDS", 250000000, false},
        {"DDS", "PXI_Clk10", 200000000, true}, {"PXI_Clk10", "DDS", 200000000, true},
        {"DDS", "DDS", 150000000, true},
        // The catalogue's form only: the comparison is case-sensitive.
        {"dds", "PXI_Clk10", 250000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.front << ", " << c.rear << ", f = " << c.f);
        sim_220t_restore(kPath);
        logStart = 0;
        // A 10 MHz image differs from every requested frequency, so no case ends early, and a
        // refused one can be shown to leave it in place.
        const ClockGenerationImage running = referenceImage(10000000);
        setDeviceImage(running, 4);
        allowExperts();
        sources(c.front, c.rear);
        ddsRule();

        if (c.accepted) {
            expert.SetClockGenerationFrequencyHz(c.f);
            EXPECT_EQ(calls().back(), "release 0");
            EXPECT_NEAR(expert.GetClockGenerationFrequencyHz(), c.f, c.f * 1e-9);
        } else {
            try {
                expert.SetClockGenerationFrequencyHz(c.f);
                ADD_FAILURE() << "accepted";
            } catch (const qxerr::Exception& failure) {
                EXPECT_EQ(failure.code(), tamsaerr_ddsSyncClkComboInvalid);
                // The check has its own name in the debug data, which tells this refusal from an
                // error raised in the setter itself.
                EXPECT_EQ(debugFunc(failure), "_CheckClockGenerationSyncClockSourceConflict");
            }
            // Both sources are read even when the front one alone decides. The refusal comes
            // before the flag read and the write, and the privileges are still released in reverse
            // order.
            EXPECT_EQ(calls(), (std::vector<std::string>{"acquire 0", "acquire 1", "acquire 2", "read image",
                                                         "acquire 0", "get source 0", "release 0", "acquire 0",
                                                         "get source 1", "release 0", "release 2", "release 1",
                                                         "release 0"}));
            uint32_t pathSelect = 0;
            EXPECT_EQ(deviceImage(pathSelect), bytesOf(running));
            EXPECT_EQ(pathSelect, 4u);
        }
        expectNoHolds();
        testing::Mock::VerifyAndClearExpectations(&routing);
        testing::Mock::VerifyAndClearExpectations(&manager);
    }
}

TEST_F(ClockGenerationExpertTest, FrequencyOutsideTheRangeFailsBeforeAnyCall) {
    // The limits are 1 Hz and 2 GHz, so 0.5 and 2000000001 lie just outside. NaN compares false
    // with both limits, so a check of the form f < 1 || f > 2e9 would let it through. Zero is
    // absent because it is the valid request to stop.
    for (double f : {0.5, -1.0, 2000000001.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e-300}) {
        try {
            expert.SetClockGenerationFrequencyHz(f);
            ADD_FAILURE() << f << " accepted";
        } catch (const qxerr::Exception& failure) {
            EXPECT_EQ(failure.code(), tamsaerr_invParameter) << f;
            EXPECT_EQ(debugFunc(failure), "SetClockGenerationFrequencyHz") << f;
        }
    }
    // The range is checked before any privilege is taken, hence an empty log.
    EXPECT_EQ(sim_220t_callCount(kPath), 0u);

    allowExperts();
    for (double f : {1.0, 2000000000.0}) {
        // The second pass adds newer expectations, which gmock matches before the used-up ones of
        // the first, so nothing has to be cleared in between.
        sources("PXI_Clk10", "PXI_Clk10");
        expert.SetClockGenerationFrequencyHz(f);
        EXPECT_NEAR(expert.GetClockGenerationFrequencyHz(), f, f * 1e-9);
    }
}

// Fails one step at a time and checks the error code, the calls made up to that point and the
// unwinding of the privileges.
TEST_F(ClockGenerationExpertTest, FailuresAreThrownWithNothingWrittenAndPrivilegesReleased) {
    struct Case {
        const char* what;
        uint32_t id;
        int err;
        uint32_t skip;
        int64_t code;
        std::vector<std::string> expected;
    };
    // Each list ends its forward part at the failing call. In the last case acquire 2 is logged
    // but was not granted, so only 1 and 0 are released. An ioctl error surfaces as -52024,
    // whereas a driver status comes through unchanged.
    const std::vector<Case> cases = {
        {"range flag read (inside the calculator)", kGetFlag, 0, 0, kDriverError,
         {"acquire 0", "acquire 1", "acquire 2", "read image", "acquire 0", "get source 0", "release 0",
          "acquire 0", "get source 1", "release 0", "get flag", "release 2", "release 1", "release 0"}},
        {"image write, driver error", kWriteImage, 0, 0, kDriverError, kFullSequence},
        {"image write, ioctl error", kWriteImage, EIO, 0, -52024, kFullSequence},
        {"image read", kReadImage, 0, 0, kDriverError,
         {"acquire 0", "acquire 1", "acquire 2", "read image", "release 2", "release 1", "release 0"}},
        {"third acquisition", kAcquire, 0, 2, kDriverError,
         {"acquire 0", "acquire 1", "acquire 2", "release 1", "release 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_220t_restore(kPath);
        logStart = 0;
        const ClockGenerationImage running = referenceImage(10000000);
        setDeviceImage(running, 4);
        // A case injects either an errno or a driver status, never both. The skip count lets
        // earlier calls with the same id pass: with 2, privileges 0 and 1 are granted and the
        // third acquisition fails. The final 1 limits this to a single failure.
        ASSERT_EQ(sim_220t_fail(kPath, c.id, c.err, c.err != 0 ? 0 : kDriverError, c.skip, 1), 0);
        allowExperts();
        // With a failed image read or acquisition the expert never gets to the sources, and an
        // unmet WillOnce would itself fail the test.
        if (c.id != kReadImage && c.id != kAcquire) sources("PXI_Clk10", "PXI_Clk10");

        try {
            expert.SetClockGenerationFrequencyHz(1500000000);
            ADD_FAILURE() << "no failure";
        } catch (const qxerr::Exception& failure) {
            EXPECT_EQ(failure.code(), c.code);
        }
        EXPECT_EQ(calls(), c.expected);
        // A failed write leaves the device as it was.
        uint32_t pathSelect = 0;
        EXPECT_EQ(deviceImage(pathSelect), bytesOf(running));
        expectNoHolds();
        testing::Mock::VerifyAndClearExpectations(&routing);
        testing::Mock::VerifyAndClearExpectations(&manager);
    }
}

// The flag is 16 bits wide on the device: 0x12345 arrives as 0x2345, with 0x45 in byte 0 and 0x23
// in byte 1.
TEST_F(ClockGenerationExpertTest, ReducedRangeFlagIsWrittenUnderPrivilege2AndReadWithout) {
    allowExperts();
    expert.SetReducedDdsRange(0x12345);
    EXPECT_EQ(calls(), (std::vector<std::string>{"acquire 2", "set flag", "release 2"}));
    const std::vector<uint8_t> in = lastInput(kSetFlag);
    ASSERT_EQ(in.size(), 8u);
    EXPECT_EQ(in[0] | (in[1] << 8), 0x2345);
    EXPECT_EQ(in[2] | in[3], 0) << "padding";
    uint64_t flag = 0;
    sim_220t_get(kPath, kGetFlag, 0, &flag);
    EXPECT_EQ(flag, 0x2345u);

    // The values are planted in the simulator, past the setter. The getter has to return the full
    // 16 bits rather than reduce them to 0 or 1, and takes no privilege to do so.
    for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{0xFFFF}}) {
        ASSERT_EQ(sim_220t_set(kPath, kGetFlag, 0, value), 0);
        clearLog();
        EXPECT_EQ(expert.GetReducedDdsRange(), value);
        EXPECT_EQ(calls(), std::vector<std::string>{"get flag"});
    }
    expectNoHolds();
}

// allowExperts is left out on purpose, so asking for the privilege expert would fail. Values are
// cut to 16 bits: 0x1ABCD reads back as 0xABCD and 0x20042 as 0x0042.
TEST_F(ClockGenerationExpertTest, DacCallsTakeNoPrivilege) {
    expert.SetDac0Value(0x1ABCD);
    expert.SetDac1Value(0x20042);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0x200405", "0x200124"}));
    EXPECT_EQ(expert.GetDac0Value(), 0xABCD);
    EXPECT_EQ(expert.GetDac1Value(), 0x0042);
    // The log was not cleared, so the two writes still precede the two reads.
    EXPECT_EQ(calls(), (std::vector<std::string>{"0x200405", "0x200124", "0x200406", "0x200125"}));
    const std::vector<uint8_t> dac0 = lastInput(0x200405);
    ASSERT_EQ(dac0.size(), 8u);
    EXPECT_EQ(dac0[0] | (dac0[1] << 8), 0xABCD);

    // The earlier successful read does not count; the next one fails, and its driver status must
    // reach the caller as an exception.
    ASSERT_EQ(sim_220t_fail(kPath, 0x200406, 0, kDriverError, 0, 1), 0);
    try {
        expert.GetDac0Value();
        ADD_FAILURE() << "no failure";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), kDriverError);
    }
}

TEST_F(ClockGenerationExpertTest, ReadingDecodesTheDeviceImage) {
    // An undivided PLL image decodes without its dividers.
    ClockGenerationImage image = referenceImage(1500000000);
    // Switches the post-divider on in an image that path select 1 sends out undivided. A decoder
    // that applied it would return less than 1.5 GHz.
    image.postDividerOn = 1;
    image.postDividerValue = 4;
    setDeviceImage(image, 1);
    // Exact equality works here because the image represents 1.5 GHz without rounding. Reading
    // needs no privilege, so the log holds the image read alone.
    EXPECT_EQ(expert.GetClockGenerationFrequencyHz(), 1500000000.0);
    EXPECT_EQ(calls(), std::vector<std::string>{"read image"});

    ASSERT_EQ(sim_220t_fail(kPath, kReadImage, 0, kDriverError, 0, 1), 0);
    try {
        expert.GetClockGenerationFrequencyHz();
        ADD_FAILURE() << "no failure";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), kDriverError);
    }
}

}  // namespace
