// Terminal naming of the 410 session, and the process-wide terminal cache
// over the simulated board's terminal files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "api/ApiFrame.h"
#include "pxi410/TerminalNames.h"
#include "pxi410/TerminalProxy.h"
#include "tamsa.h"
#include "unit/pxi410/BoardSessionFixture.h"
#include "unit/pxi410/SessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::_;
using ::testing::ByMove;
using ::testing::Return;

// These are the two model numbers that a session can be given here. Star lines are valid terminals
// on k410 and not on k410H.
constexpr uint32_t k410 = 0x5B51;
constexpr uint32_t k410H = 0x5B52;
constexpr uint32_t kTerminalInvalid = 0xBFFA4036u;

class TerminalNamingTest : public SessionTest {
protected:
    std::unique_ptr<ProbeSession> session = nullptr;
    void SetUp() override
    {
        SessionTest::SetUp();
        session = makeSession({"Dev1", k410, "/dev/tsync0"});
    }
    void TearDown() override
    {
        // The session is destroyed before the base class cleans up, so that its release still
        // finds the fixture in place. Left to the member's own destructor, that would happen after
        // TearDown.
        session.reset();
        SessionTest::TearDown();
    }
};

// A name without a leading "/" gets "/Dev1/" put in front, even if it already contains a device,
// so "Dev1/PFI0" becomes "/Dev1/Dev1/PFI0". The terminal part is whatever follows the last "/".
TEST_F(TerminalNamingTest, FullNamesAndTerminalParts)
{
    const struct {
        const char* name;
        const char* full;
        const char* part;
    } cases[] = {
        {"PFI0", "/Dev1/PFI0", "PFI0"},
        {"/Dev1/PFI0", "/Dev1/PFI0", "PFI0"},
        {"Dev1/PFI0", "/Dev1/Dev1/PFI0", "PFI0"},
        {"", "/Dev1/", ""},
        // A leading "/" is never looked at further.
        {"/", "/", ""},
        {"/Dev1/sub/PFI0", "/Dev1/sub/PFI0", "PFI0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->getFullTerminalName(c.name), c.full) << c.name;
        EXPECT_EQ(tamsa::Pxi410Session::getTerminalPart(c.name), c.part) << c.name;
    }
}

// The device part runs from the second byte to the last "/". "/Dev1/sub/PFI0" therefore yields
// "Dev1/sub", which is not "Dev1", while "/Dev1/" yields "Dev1" and matches with no terminal named
// at all.
TEST_F(TerminalNamingTest, OnThisDeviceComparesTheDevicePartByteForByte)
{
    const struct {
        const char* name;
        bool onDevice;
    } cases[] = {
        {"/Dev1/PFI0", true},      {"/DEV1/PFI0", false}, {"/dev1/PFI0", false},
        {"/Dev1/sub/PFI0", false}, {"/Dev2/PFI0", false}, {"/Dev1/Dev1/PFI0", false},
        {"/Dev1/", true},          {"/PFI0", false},      {"/", false},
        // Without a "/" the device part is what follows the first byte.
        {"XDev1", true},           {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->isTerminalOnThisDevice(c.name), c.onDevice) << c.name;
    }
}

// The check looks at the terminal part alone and ignores case, so a name on another device such as
// "/Dev2/PFI1" still passes. The cases sit at the edges of the number ranges: PXI_Trig7 is
// accepted and PXI_Trig8 is not.
TEST_F(TerminalNamingTest, ValidTerminalsDependOnTheModelForStarLines)
{
    SessionParts hParts;
    auto h = makeSession(hParts, {"Dev1", k410H, "/dev/tsync1"});
    const struct {
        const char* name;
        bool on410;
        bool on410H;
    } cases[] = {
        {"PFI0", true, true},           {"pfi2", true, true},          {"PFI3", false, false},
        {"/Dev2/PFI1", true, true},     {"PXI_Trig7", true, true},     {"pxi_trig0", true, true},
        {"PXI_Trig8", false, false},    {"pxi_star3", true, false},    {"/Dev1/PXI_Star12", true, false},
        {"PXI_Star13", false, false},   {"PXI_Clk10", false, false},   {"PFI00", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->isValidTerminal(c.name), c.on410) << c.name;
        EXPECT_EQ(h->isValidTerminal(c.name), c.on410H) << c.name;
    }
}

// Unlike isValidTerminal, this check needs the device in the name, so a bare "PXI_Trig0" fails,
// and it accepts star lines on both models.
TEST_F(TerminalNamingTest, BackplaneTriggerLinesOnThisDeviceForBothModels)
{
    SessionParts hParts;
    auto h = makeSession(hParts, {"Dev1", k410H, "/dev/tsync1"});
    const struct {
        const char* name;
        bool backplane;
    } cases[] = {
        {"/Dev1/PXI_Star12", true}, {"/Dev1/pxi_trig3", true}, {"/Dev1/PFI1", false},
        {"/Dev2/PXI_Trig0", false}, {"PXI_Trig0", false},      {"/Dev1/PXI_Trig8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->isBackplaneTriggerTerminal(c.name), c.backplane) << c.name;
        EXPECT_EQ(h->isBackplaneTriggerTerminal(c.name), c.backplane) << c.name;
    }
}

// The terminal is compared without regard to case, the device exactly. A bare name counts as being
// on this device, but "Dev1/PFI0" is completed to "/Dev1/Dev1/PFI0" and so names a different one.
TEST_F(TerminalNamingTest, Pfi0OfThisDeviceInEitherCase)
{
    const struct {
        const char* name;
        bool pfi0;
    } cases[] = {
        {"PFI0", true},   {"pfi0", true},        {"/Dev1/Pfi0", true}, {"PFI00", false},
        {"PFI1", false},  {"/Dev2/PFI0", false}, {"/dev1/PFI0", false}, {"Dev1/PFI0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->isPfi0OfThisDevice(c.name), c.pfi0) << c.name;
    }
}

TEST_F(TerminalNamingTest, NullNamesAreNoTerminal)
{
    ViInt32 count = 0;
    const std::function<void()> calls[] = {
        [&] { session->isPfi0OfThisDevice(nullptr); },
        [&] { session->getAvailableTimestamps(nullptr, count); },
        [&] { tamsa::pxi410::terminalName(nullptr); },
    };
    for (const auto& call : calls) {
        // The frame turns an error raised inside it into a status code. VI_SUCCESS is returned
        // only if the call raised nothing, so the comparison fails when a null name is accepted.
        EXPECT_EQ(tamsa::apiFrame([&] {
                      call();
                      return VI_SUCCESS;
                  }),
                  tamsaerr_terminalInvalid);
    }
}

TEST_F(TerminalNamingTest, BytesAboveAsciiAreCaseFoldedSafely)
{
    // Bytes above 0x7F never reach tolower as negative values, and match
    // nothing in the tables.
    std::string text = "P\xC3\x89\xFF" "fi";
    // The literals here are split because a hex escape takes in all hex digits that follow: the
    // "f" of "fi" would otherwise become part of the escape before it.
    tamsa::pxi410::toLowerInPlace(text);
    EXPECT_EQ(text, "p\xC3\x89\xFF" "fi");
    EXPECT_FALSE(session->isValidTerminal("PF\xC9" "0"));
    EXPECT_FALSE(tamsa::pxi410::containsTerminalName(tamsa::pxi410::pfiTerminalNames, "\xFF\xFF\xFF\xFF"));
    // The path is built from the prefix, and what follows it is copied without a check, so even
    // this byte reaches the file name.
    EXPECT_EQ(session->getTerminalFilePath("PFI\xC9"), "/dev/tsync0.pfi\xC9");
}

// A path is no proof of a valid terminal: PFI7 and PXI_Clk10 have one although isValidTerminal
// refuses PXI_Clk10 and numbers past the last PFI line. The terminal part is matched in lower
// case, which is why all spellings of a trigger line lead to one file.
TEST_F(TerminalNamingTest, TerminalFilePaths)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"PFI1", "/dev/tsync0.pfi1"},
        {"pfi1", "/dev/tsync0.pfi1"},
        {"PFI7", "/dev/tsync0.pfi7"},
        {"pxi_trig3", "/dev/tsync0.trig3"},
        {"PXI_Trig3", "/dev/tsync0.trig3"},
        // The device part is ignored.
        {"/Dev2/PXI_TRIG3", "/dev/tsync0.trig3"},
        {"PXI_Star12", "/dev/tsync0.star12"},
        {"PXI_Clk10", "/dev/tsync0.clk10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session->getTerminalFilePath(c.name), c.path) << c.name;
    }
    // None of these has a known prefix in its terminal part, and for "/Dev1/" that part is empty.
    for (const char* name : {"PXIe_DStarA0", "FLOAT", "", "/Dev1/"}) {
        const Failure failure = catchFailure([&] { session->getTerminalFilePath(name); });
        ASSERT_TRUE(failure.raised) << name;
        EXPECT_EQ(static_cast<uint32_t>(failure.code), kTerminalInvalid) << name;
        EXPECT_EQ(failure.names("tamsa_debug"), (std::vector<std::string>{"msg", "terminal"})) << name;
        EXPECT_EQ(failure.text("tamsa_debug.msg"), "unknown terminal");
        // The error carries the name as the caller gave it, device part included.
        EXPECT_EQ(failure.text("tamsa_debug.terminal"), name);
    }
}

TEST_F(TerminalNamingTest, AnUnknownTerminalNeverReachesTheFactory)
{
    // The name is turned into a file path before a proxy is made, so a refused name must leave the
    // factory unasked.
    EXPECT_CALL(*parts.factory, create(_)).Times(0);
    const Failure failure = catchFailure([&] { session->getTerminal("FLOAT"); });
    EXPECT_EQ(static_cast<uint32_t>(failure.code), kTerminalInvalid);
}

TEST_F(TerminalNamingTest, ANegativeWaitingCountIsAnOverflow)
{
    auto terminal = std::make_unique<testing::NiceMock<MockTerminal>>();
    // 0x80000000 is 2147483648, one more than a ViInt32 can hold, and would come out negative if
    // it were simply cast.
    EXPECT_CALL(*terminal, getAvailableTimestamps(_)).WillOnce(testing::SetArgReferee<0>(0x80000000u));
    // The terminal is moved into the action, which leaves the local pointer empty, so its own
    // expectation had to be set first. A moved value can be returned once, which suits WillOnce.
    EXPECT_CALL(*parts.factory, create("/dev/tsync0.pfi1"))
        .WillOnce(Return(ByMove(std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(terminal)))));
    ViInt32 count = 17;
    const Failure failure = catchFailure([&] { session->getAvailableTimestamps("PFI1", count); });
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(static_cast<uint32_t>(failure.code), 0xBFFA4019u);
    EXPECT_EQ(failure.names("tamsa_debug"), std::vector<std::string>{});
    // The starting value of 17 survives, which shows that the count is written only on success.
    EXPECT_EQ(count, 17);
}

// The cache over the real terminal proxies and the simulated board.
using TerminalCacheTest = BoardSessionTest;

// The cache goes by terminal file, so different spellings and different sessions share one proxy.
// It does not keep the proxy alive: the file closes with the last pointer that a caller holds.
TEST_F(TerminalCacheTest, OneFileOneProxyOneOpen)
{
    auto first = session->getTerminal("PFI0");
    auto second = session->getTerminal("/Dev1/pfi0");
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(query(kPfi0, "opens"), 1);
    // Another session on the same board shares it.
    SessionParts otherParts;
    // This session gets a real proxy factory of its own, so a shared proxy can come only from the
    // process-wide cache.
    auto other = makeSession(otherParts, {"Dev1", k410, kNode},
                             std::make_unique<tamsa::pxi410::TerminalProxy::Factory>());
    EXPECT_EQ(other->getTerminal("pfi0").get(), first.get());
    EXPECT_EQ(query(kPfi0, "opens"), 1);
    // A different terminal has its own file.
    auto trig = session->getTerminal("PXI_Trig3");
    EXPECT_NE(trig.get(), first.get());
    EXPECT_EQ(query(kTrig3, "opens"), 1);

    // The second pointer still holds the proxy, so giving up the first must not close the file.
    first.reset();
    EXPECT_EQ(query(kPfi0, "closes"), 0);
    second.reset();
    EXPECT_EQ(query(kPfi0, "closes"), 1);
    // The expired entry is replaced by a new proxy on a new open.
    auto again = session->getTerminal("PFI0");
    // The count of opens is cumulative: one for the first proxy and one for its replacement, of
    // which only the latter is open now.
    EXPECT_EQ(query(kPfi0, "opens"), 2);
    EXPECT_EQ(query(kPfi0, "openNow"), 1);
}

TEST_F(TerminalCacheTest, AFailedOpenIsNotCachedAndIsTriedAgain)
{
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "open", 0, -1, EBUSY, 1), 0);
    const Failure failure = catchFailure([&] { session->getTerminal("PFI0"); });
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(failure.code, -52031);
    auto terminal = session->getTerminal("PFI0");
    EXPECT_NE(terminal, nullptr);
    // The board's "opens" counts successful opens, here 1, while the call list below also holds
    // the refused attempt and so has 2 entries.
    EXPECT_EQ(query(kPfi0, "opens"), 1);
    EXPECT_EQ(calls(kPfi0, "open").size(), 2u);
}

TEST_F(TerminalCacheTest, AvailableTimestampsOpenTheFileForTheCountOnly)
{
    const std::string pfi1 = kNode + ".pfi1";
    // This proxy is made directly and not through the session, so it stays out of the cache and
    // keeps one open of its own for the whole test.
    tamsa::pxi410::TerminalProxy stamping(pfi1);
    stamping.enableTriggerTimestamp(0, 1, 100);
    ASSERT_EQ(sim_410_edges(pfi1.c_str(), 2000000000u, 1000u, 3, 1), 0);
    ViInt32 count = 0;
    session->getAvailableTimestamps("PFI1", count);
    EXPECT_EQ(count, 3);
    // The count needed a second open of the file beside the one held by stamping. That just one is
    // open now shows that the session closed its own again.
    EXPECT_EQ(query(pfi1, "opens"), 2);
    EXPECT_EQ(query(pfi1, "openNow"), 1);
    // Without time stamping the driver refuses the count.
    stamping.disableTriggerTimestamp();
    const Failure failure = catchFailure([&] { session->getAvailableTimestamps("PFI1", count); });
    EXPECT_EQ(static_cast<uint32_t>(failure.code), static_cast<uint32_t>(tamsaerr_rsrcNotReserved));
    // The refused call leaves the 3 from the earlier one in place.
    EXPECT_EQ(count, 3);
}

}  // namespace
