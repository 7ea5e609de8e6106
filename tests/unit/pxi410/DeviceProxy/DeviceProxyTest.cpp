// The board's device proxy against the simulated driver: every request is a
// real open, ioctl or close that simdrv's 410 board serves.
#include "pxi410/DeviceProxy.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/StatusCodes.h"
#include "pxi410/TerminalProxy.h"
#include "unit/pxi410/BoardFixture.h"

namespace {

using namespace pxi410test;
using tamsa::pxi410::DeviceProxy;

// Checks that DeviceProxy operations send the expected request number, decode the answer and turn
// a failing call into an exception built from errno. options() seeds the board, a test drives the
// proxy, and the outcome is read from the proxy's result, from query() for the board's state or
// from calls() for the log. sim_410_inject overrides the driver's answers: request 0 matches every
// ioctl, a count of 1 covers one call and -1 all that follow.
class Pxi410DeviceProxy : public BoardTest {
protected:
    // Tests start from these values and derive their expectations from them: the oscillator is in
    // nanovolts, so 2500000000 reads as 2.5 V.
    const char* options() const override
    {
        return "time=1234567890123456789 temperature=600 firmware=0x17061512 extcal=0x7FFFFFFF "
               "extcaltemp=36.5 oscillator=2500000000 pll=1 trigstate=0xA5 pfistate=0x5A";
    }

    // The request of the last ioctl on the node.
    static unsigned long lastRequest()
    {
        // With no ioctl logged the result is 0, which matches no request in the table of
        // operations, so a proxy that sent nothing fails the comparison.
        auto ioctls = calls(kNode, "ioctl");
        return ioctls.empty() ? 0 : static_cast<unsigned long>(ioctls.back().request);
    }
};

TEST_F(Pxi410DeviceProxy, OpensTheNodeReadWriteAndCloseOnExecAndClosesIt)
{
    {
        DeviceProxy proxy(kNode);
        EXPECT_EQ(query(kNode, "flags"), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(query(kNode, "openNow"), 1);
    }
    EXPECT_EQ(query(kNode, "closes"), 1);
    EXPECT_EQ(query(kNode, "openNow"), 0);
}

TEST_F(Pxi410DeviceProxy, EachOperationIsOneRequestWithItsResult)
{
    DeviceProxy proxy(kNode);
    // The table runs twice, first against the working board and then with every ioctl failing. In
    // the second pass the proxy call throws, so the expectations behind it in the lambda are not
    // reached.
    struct Case {
        const char* name;
        unsigned long request;
        std::function<void()> run;
    };
    uint64_t time = 0;
    double celsius = 0.0;
    // The order matters because the cases share one board: getTime and getOscillatorVoltage must
    // see the seeded values before their setters change them, and getPtpdState reads what
    // setPtpdState(-3) stored, as 2^32 - 3 = 0xFFFFFFFD.
    const std::vector<Case> cases = {
        {"reset", 0x00000A0B, [&] { proxy.reset(); }},
        {"resetFrequency", 0x00000A2C, [&] { proxy.resetFrequency(); }},
        {"getTime", 0x80080A23,
         [&] {
             proxy.getTime(time);
             EXPECT_EQ(time, 1234567890123456789u);
         }},
        {"setTime", 0x40080A22,
         [&] {
             proxy.setTime(42);
             EXPECT_EQ(query(kNode, "time"), 42);
         }},
        {"readCurrentTemperature", 0x80080A24, [&] { proxy.readCurrentTemperature(celsius); }},
        {"setPtpdState", 0x40080A2F, [&] { proxy.setPtpdState(-3); }},
        {"getPtpdState", 0x80080A30, [&] { EXPECT_EQ(proxy.getPtpdState(), 0xFFFFFFFDu); }},
        {"setGpsState", 0x40080A31, [&] { proxy.setGpsState(7); }},
        {"getExtCalTimestamp", 0x80080A49, [&] { EXPECT_EQ(proxy.getExtCalTimestamp(), 0x7FFFFFFFu); }},
        {"getExtCalLastTemp", 0x80080A48,
         [&] {
             proxy.getExtCalLastTemp(celsius);
             EXPECT_EQ(celsius, 36.5);
         }},
        {"getFirmwareRevision", 0xC0080A36, [&] { EXPECT_EQ(proxy.getFirmwareRevision(), 0x17061512u); }},
        {"getOscillatorVoltage", 0x80080A50, [&] { EXPECT_EQ(proxy.getOscillatorVoltage(), 2.5); }},
        {"setOscillatorVoltage", 0x40080A4F,
         [&] {
             proxy.setOscillatorVoltage(1.25);
             EXPECT_EQ(query(kNode, "oscillator"), 1250000000);
         }},
        {"getPLLIsLocked", 0x80080A4A, [&] { EXPECT_EQ(proxy.getPLLIsLocked(), 1); }},
        {"getTerminalStatePxiTrig", 0x80080A4D, [&] { EXPECT_EQ(proxy.getTerminalStatePxiTrig(), 0xA5u); }},
        {"getTerminalStatePfi", 0x80080A4E, [&] { EXPECT_EQ(proxy.getTerminalStatePfi(), 0x5Au); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing drops the open and the earlier cases, so the count of 1 covers this operation
        // alone; an extra open, close or ioctl would raise it.
        simdrv::clearCallLog();
        c.run();
        EXPECT_EQ(calls(kNode).size(), 1u);
        EXPECT_EQ(lastRequest(), c.request);
    }
    EXPECT_EQ(query(kNode, "resets"), 1);
    EXPECT_EQ(query(kNode, "frequencyResets"), 1);

    // Each failure names its operation, and the output is left alone.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0, -1, EIO, -1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        time = 99;
        Failure failure = catchFailure(c.run);
        expectErrnoFailure(failure, 0xBFFA4018u, EIO, c.name);
    }
    EXPECT_EQ(time, 99u);
}

TEST_F(Pxi410DeviceProxy, ErrnoTable)
{
    // code is what the proxy throws, reported is what translateStatusCode makes of it. EBUSY is
    // thrown as -52031 and reported as 0xBFFA4046, the status EAGAIN throws directly, while -52025
    // passes through unchanged.
    struct Row {
        int err;
        uint32_t code;
        uint32_t reported;  // by the C API
    };
    const Row rows[] = {
        {EBADF, 0xBFFA404C, 0xBFFA404C},
        {EFAULT, 0xBFFA4005, 0xBFFA4005},
        {EINVAL, 0xBFFF0078, 0xBFFF0078},
        {ENOTTY, 0xBFFA4005, 0xBFFA4005},
        {ETIMEDOUT, 0xBFFA400B, 0xBFFA400B},
        {ENOMEM, static_cast<uint32_t>(-52000), 0xBFFF003C},
        {EIO, 0xBFFA4018, 0xBFFA4018},
        {ENOSYS, 0xBFFA4003, 0xBFFA4003},
        {EBUSY, static_cast<uint32_t>(-52031), 0xBFFA4046},
        {EACCES, static_cast<uint32_t>(-52031), 0xBFFA4046},
        {EOVERFLOW, 0xBFFA4019, 0xBFFA4019},
        {EPERM, static_cast<uint32_t>(-52017), 0xBFFA4002},
        {EAGAIN, 0xBFFA4046, 0xBFFA4046},
        {ERESTART, static_cast<uint32_t>(-52025), static_cast<uint32_t>(-52025)},
        {ETIME, 0xBFFA4057, 0xBFFA4057},
        {200, 0xBFFA4063, 0xBFFA4063},
        {EINTR, static_cast<uint32_t>(-52025), static_cast<uint32_t>(-52025)},
        {ENOBUFS, 0xBFFA404A, 0xBFFA404A},
        {ENOSPC, 0xBFFA4005, 0xBFFA4005},  // not in the table
        {0, 0xBFFA4005, 0xBFFA4005},
    };
    DeviceProxy proxy(kNode);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        // The injection is limited to getTime's request and to one call, so each row is used up
        // before the next. The return of -1 alone marks the failure: the row with errno 0 still
        // throws, with the fallback code 0xBFFA4005.
        ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0x80080A23, -1, row.err, 1), 0);
        uint64_t time = 0;
        Failure failure = catchFailure([&] { proxy.getTime(time); });
        expectErrnoFailure(failure, row.code, row.err, "getTime");
        EXPECT_EQ(static_cast<uint32_t>(tamsa::translateStatusCode(failure.code)), row.reported);
    }
    // A request interrupted by a signal is not repeated.
    EXPECT_EQ(calls(kNode, "ioctl").size(), std::size(rows));

    // Opening a path that does not exist: ENOENT is not in the table.
    struct Opening {
        const char* func;
        std::function<void()> open;
    };
    const Opening openings[] = {
        {"DeviceProxy", [] { DeviceProxy missing(kNode + ".none"); }},
        {"TerminalProxy", [] { tamsa::pxi410::TerminalProxy missing(kNode + ".pfi3"); }},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.func);
        expectErrnoFailure(catchFailure(opening.open), 0xBFFA4005u, ENOENT, opening.func);
    }
    // A node held elsewhere.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "open", 0, -1, EBUSY, 1), 0);
    // The EBUSY hits the open itself, so no DeviceProxy comes to exist and the failure leaves the
    // constructor, which reports its class name as the operation.
    Failure busy = catchFailure([] { DeviceProxy held(kNode); });
    expectErrnoFailure(busy, static_cast<uint32_t>(-52031), EBUSY, "DeviceProxy");
    EXPECT_EQ(static_cast<uint32_t>(tamsa::translateStatusCode(busy.code)), 0xBFFA4046u);
}

TEST_F(Pxi410DeviceProxy, FailedGetTimeDetailMemberByMember)
{
    DeviceProxy proxy(kNode);
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0x80080A23, -1, EIO, 1), 0);
    uint64_t time = 7;
    Failure failure = catchFailure([&] { proxy.getTime(time); });
    ASSERT_TRUE(failure.raised);
    // The caller's variable is left alone by a failed request, so it keeps 7.
    EXPECT_EQ(time, 7u);
    EXPECT_EQ(static_cast<uint32_t>(failure.code), 0xBFFA4018u);
    EXPECT_EQ(failure.names(), (std::vector<std::string>{"error_constant", "file", "line", "component",
                                                         "internal_error", "tamsa_debug"}))
        << failure.json;
    EXPECT_EQ(failure.text("error_constant"), "tamsa::pxi410::translateErrno()");
    EXPECT_EQ(failure.text("file"), "src/pxi410/DeviceProxy.cpp");
    ASSERT_TRUE(cJSON_IsNumber(failure.member("line")));
    // Only the sign is checked, since the number shifts when the source file is edited.
    EXPECT_GT(failure.member("line")->valueint, 0);
    EXPECT_EQ(failure.text("component"), "tamsa");
    EXPECT_EQ(failure.names("internal_error"), (std::vector<std::string>{"api", "code", "string"}));
    EXPECT_EQ(failure.text("internal_error.api"), "errno");
    EXPECT_EQ(failure.member("internal_error.code")->valueint, EIO);
    EXPECT_EQ(failure.text("internal_error.string"), strerror(EIO));
    EXPECT_EQ(failure.names("tamsa_debug"), std::vector<std::string>{"func"});
    EXPECT_EQ(failure.text("tamsa_debug.func"), "getTime");

    // The descriptor stays open and the next request succeeds.
    proxy.getTime(time);
    EXPECT_EQ(time, 1234567890123456789u);
}

TEST_F(Pxi410DeviceProxy, TemperatureFromRawCounts)
{
    DeviceProxy proxy(kNode);
    // Raw 0 gives -273.15, 600 gives 600 * 503.975 / 1042 - 273.15, about 17.05, and 1042 gives
    // about 230.825. The comparison is exact, so regrouping the arithmetic in the proxy can break
    // it by one rounding step.
    for (uint32_t raw : {0u, 600u, 1042u}) {
        SCOPED_TRACE(raw);
        ASSERT_EQ(sim_410_set(kNode.c_str(), "temperature", std::to_string(raw).c_str()), 0);
        double celsius = 0.0;
        proxy.readCurrentTemperature(celsius);
        // The same expression in double precision, in this order.
        EXPECT_EQ(celsius, raw * 503.975 / 1042.0 - 273.15);
    }
}

TEST_F(Pxi410DeviceProxy, OscillatorVoltageInNanovolts)
{
    DeviceProxy proxy(kNode);
    EXPECT_EQ(proxy.getOscillatorVoltage(), 2.5);
    proxy.setOscillatorVoltage(1.25);
    EXPECT_EQ(query(kNode, "oscillator"), 1250000000);
    // Products from 2^63 up convert as unsigned values.
    proxy.setOscillatorVoltage(18000000000.0);
    // 18000000000 V is 1.8e19 nV, above 2^63 (about 9.22e18) but below 2^64 (about 1.84e19). The
    // cast recovers the unsigned count from query().
    EXPECT_EQ(static_cast<uint64_t>(query(kNode, "oscillator")), 18000000000000000000u);
    EXPECT_EQ(proxy.getOscillatorVoltage(), 18000000000.0);
    // Negative zero is not below zero, so it is accepted; it also leaves the board at 0, the value
    // the refused settings must not change.
    proxy.setOscillatorVoltage(-0.0);
    EXPECT_EQ(query(kNode, "oscillator"), 0);

    // No defined conversion: refused before anything is sent.
    const double refused[] = {-1e-12, -1.25, std::nan(""), std::numeric_limits<double>::infinity(),
                              18446744073.709551616};
    // -1e-12 V is only -0.001 nV, yet it is refused and not truncated to 0. 18446744073.709551616
    // V is 2^64 nV, the first count an unsigned 64-bit integer cannot hold.
    for (double volts : refused) {
        SCOPED_TRACE(volts);
        simdrv::clearCallLog();
        expectFixedFailure(catchFailure([&] { proxy.setOscillatorVoltage(volts); }), 0xBFFF0078u,
                           "setOscillatorVoltage");
        EXPECT_TRUE(calls(kNode).empty());
        EXPECT_EQ(query(kNode, "oscillator"), 0);
    }
}

TEST_F(Pxi410DeviceProxy, UnwrittenDataReadAsZero)
{
    DeviceProxy proxy(kNode);
    // The driver succeeds without writing the datum.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0, 0, 0, -1), 0);
    // The board is seeded with a locked PLL and nonzero states, so a zero here means the proxy
    // clears the datum before the request.
    EXPECT_EQ(proxy.getPLLIsLocked(), 0);
    EXPECT_EQ(proxy.getTerminalStatePxiTrig(), 0u);
    EXPECT_EQ(proxy.getTerminalStatePfi(), 0u);
    double celsius = 1.0;
    proxy.readCurrentTemperature(celsius);
    // Raw 0 goes through the usual conversion, so the output is overwritten and not left at 1.
    EXPECT_EQ(celsius, -273.15);
    EXPECT_EQ(proxy.getFirmwareRevision(), 0u);
}

}  // namespace
