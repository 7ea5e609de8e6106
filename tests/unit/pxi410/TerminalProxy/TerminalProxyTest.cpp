// The terminal proxy against the simulated driver: requests, command
// records written, poll and time-stamp records read, all through simdrv's
// 410 board.
#include "pxi410/TerminalProxy.h"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/StatusCodes.h"
#include "pxi410/UseEnd.h"
#include "unit/pxi410/BoardFixture.h"

namespace {

using namespace pxi410test;
using tamsa::pxi410::TerminalInterface;
using tamsa::pxi410::TerminalProxy;
using tamsa::pxi410::TriggerTimestampRecord;

// Drives one proxy on PFI0 and compares what reaches the simulated driver: the call log gives
// requests, sizes and time-outs, query() the board's state, and commands() the bytes written.
// Failures are injected for one call at a time, after which the driver answers normally again.
// They are checked either as errno failures, with a status and the errno, or as fixed codes. The
// call log and the waiting records build up within a test, so tests that count calls clear the log
// first, and tests of time-outs first read away what waits.
constexpr uint64_t kBoardTime = 1000000000;

// Asks for the length with a null buffer, then fetches that many bytes. With no command accepted
// the result is empty.
std::string commands(const std::string& file)
{
    std::string bytes(sim_410_commands(file.c_str(), nullptr, 0), '\0');
    sim_410_commands(file.c_str(), bytes.data(), bytes.size());
    return bytes;
}

// A 32-byte record written out byte by byte, little-endian.
std::string record(std::initializer_list<std::pair<size_t, uint64_t>> fields,
                   std::initializer_list<size_t> widths)
{
    std::string bytes(32, '\0');
    // Widths are matched to fields by position, so there must be at least as many widths as
    // fields; bytes that no field names stay zero.
    auto width = widths.begin();
    for (const auto& [offset, value] : fields) {
        for (size_t i = 0; i < *width; ++i) {
            // Lowest byte first: kBoardTime + 5 is 0x3B9ACA05, so at width 8 it becomes 05 CA 9A
            // 3B and four zero bytes.
            bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        ++width;
    }
    return bytes;
}

class Pxi410TerminalProxy : public BoardTest {
protected:
    void SetUp() override
    {
        // The board must be set up before the proxy opens its file on it.
        BoardTest::SetUp();
        terminal = std::make_unique<TerminalProxy>(kPfi0);
        // Forgets the calls made by opening, so that a test can expect an empty log before its
        // first operation.
        simdrv::clearCallLog();
    }
    void TearDown() override
    {
        // Closes the terminal file while the board is still there.
        terminal.reset();
        BoardTest::TearDown();
    }

    // Feeds stamps first, first + period and so on: edges(3) gives kBoardTime, + 100 and + 200. A
    // failed assertion leaves only this helper, and the test goes on.
    void edges(uint32_t count, uint64_t first = kBoardTime, uint64_t period = 100)
    {
        ASSERT_EQ(sim_410_edges(kPfi0.c_str(), first, period, count, 1), 0);
    }

    std::unique_ptr<TerminalProxy> terminal;
};

TEST_F(Pxi410TerminalProxy, FactoryOpensReadWriteNonBlockingCloseOnExecAndTheProxyCloses)
{
    TerminalProxy::Factory factory;
    // Creating through the base interface checks that the factory's override is the one reached,
    // and that the result is the real proxy.
    TerminalInterface::Factory& base = factory;
    std::unique_ptr<TerminalInterface> made = base.create(kTrig3);
    ASSERT_NE(dynamic_cast<TerminalProxy*>(made.get()), nullptr);
    EXPECT_EQ(query(kTrig3, "flags"), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    made.reset();
    EXPECT_EQ(query(kTrig3, "closes"), 1);
    // Opening happens in the constructor, so a terminal that does not exist fails there, under the
    // constructor's name.
    expectErrnoFailure(catchFailure([&] { base.create(kNode + ".trig8"); }), 0xBFFA4005u, ENOENT, "TerminalProxy");
}

TEST_F(Pxi410TerminalProxy, EnablesTheOutputOnlyWhenItIsOff)
{
    // The output is off, so the query is followed by an enable request.
    terminal->enableFutureTimeEvent();
    EXPECT_EQ(query(kPfi0, "output"), 1);
    EXPECT_EQ(query(kPfi0, "outputEnables"), 1);
    // The query answers 1 now: no enable request follows.
    simdrv::clearCallLog();
    terminal->enableFutureTimeEvent();
    auto sent = calls(kPfi0, "ioctl");
    ASSERT_EQ(sent.size(), 1u);
    // This request is the query; the enable request has a code of its own, 0x00000A25.
    EXPECT_EQ(sent[0].request, 0x00000A27u);
    EXPECT_EQ(query(kPfi0, "outputEnables"), 1);

    terminal->disableFutureTimeEvent();
    EXPECT_EQ(query(kPfi0, "output"), 0);
    EXPECT_EQ(query(kPfi0, "outputDisables"), 1);

    // A failed query sends nothing more.
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "ioctl", 0x00000A27, -1, EIO, 1), 0);
    // The output is off here, so going on after the failed query would raise the count of enables
    // to 2.
    expectErrnoFailure(catchFailure([&] { terminal->enableFutureTimeEvent(); }), 0xBFFA4018u, EIO,
                       "enableFutureTimeEvent");
    EXPECT_EQ(query(kPfi0, "outputEnables"), 1);
    // A failed enable fails the operation.
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "ioctl", 0x00000A25, -1, EBUSY, 1), 0);
    // The query works again and finds the output off, so this time the operation gets as far as
    // the enable request and fails there.
    expectErrnoFailure(catchFailure([&] { terminal->enableFutureTimeEvent(); }), static_cast<uint32_t>(-52031),
                       EBUSY, "enableFutureTimeEvent");
}

TEST_F(Pxi410TerminalProxy, CommandsByteForByte)
{
    // The time has to lie beyond the board's clock, which stands at kBoardTime; that very time is
    // already refused as too soon.
    terminal->createFutureTimeEvent(kBoardTime + 5, 1);
    terminal->createFutureTimeEvent(0, 0);  // time 0 is always accepted
    // Four different values, so that two swapped fields would change the bytes.
    terminal->createClock(kBoardTime + 10, UINT64_MAX, 7, 13);
    terminal->clearClock();
    // Counted by the board but absent from the command bytes: five calls here leave only four
    // records.
    terminal->clearFutureTimeEvents();
    EXPECT_EQ(query(kPfi0, "eventsCleared"), 1);

    // The records start at bytes 0, 32, 64 and 96. The second is all zeros, since its kind, level
    // and time are all 0, so naming one field is enough.
    const std::string expected = record({{0, 0}, {8, 1}, {16, kBoardTime + 5}}, {4, 4, 8}) +
                                 record({{0, 0}}, {4}) +
                                 record({{0, 1}, {8, kBoardTime + 10}, {16, UINT64_MAX}, {24, 7}, {28, 13}},
                                        {4, 8, 8, 4, 4}) +
                                 record({{0, 4}}, {4});
    EXPECT_EQ(commands(kPfi0), expected);
    // The clock's stop never: bytes 16 to 23 all ones; clear clock: 4, then 28 zero bytes.
    EXPECT_EQ(expected.substr(64 + 16, 8), std::string(8, '\xFF'));
    EXPECT_EQ(expected.substr(96), std::string("\x04", 1) + std::string(31, '\0'));
    // One write for each whole record, so that commands of several threads cannot mix within one.
    for (const auto& write : calls(kPfi0, "write")) {
        EXPECT_EQ(write.size, 32u);
    }
}

TEST_F(Pxi410TerminalProxy, CommandFailures)
{
    // Too soon for the board's clock.
    Failure tooSoon = catchFailure([&] { terminal->createFutureTimeEvent(kBoardTime, 1); });
    expectErrnoFailure(tooSoon, 0xBFFA4057u, ETIME, "createFutureTimeEvent");
    EXPECT_EQ(tooSoon.text("file"), "src/pxi410/TerminalProxy.cpp");
    EXPECT_EQ(tooSoon.names(), (std::vector<std::string>{"error_constant", "file", "line", "component",
                                                         "internal_error", "tamsa_debug"}));
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "write", 0, -1, 200, 1), 0);
    // The start time is late enough for the board, so the injected errno is the only cause of
    // failure.
    expectErrnoFailure(catchFailure([&] { terminal->createClock(kBoardTime + 1, UINT64_MAX, 10, 10); }),
                       0xBFFA4063u, 200, "createClock");
    // A short write sets no errno: a stale one must not name the failure.
    for (long written : {0L, 16L, 31L}) {
        // All less than the 32 bytes of a record, from nothing written up to one byte short.
        SCOPED_TRACE(written);
        ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "write", 0, written, 0, 1), 0);
        // If the proxy looked at errno, the failure would carry EIO's status 0xBFFA4018 instead of
        // 0xBFFA4005 with errno 0.
        errno = EIO;
        expectErrnoFailure(catchFailure([&] { terminal->clearClock(); }), 0xBFFA4005u, 0, "clearClock");
    }
    // None of the failed commands has left a record, not even a partial one.
    EXPECT_EQ(commands(kPfi0), "");
}

TEST_F(Pxi410TerminalProxy, TimeStampingConfiguration)
{
    for (int32_t bufferSize : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(bufferSize);
        expectFixedFailure(catchFailure([&] { terminal->enableTriggerTimestamp(1, 1, bufferSize); }), 0xBFFF0078u,
                           "enableTriggerTimestamp");
    }
    // The size is checked before the driver is called, so a refused one leaves no request behind
    // and time stamping off.
    EXPECT_TRUE(calls(kPfi0).empty());
    EXPECT_EQ(query(kPfi0, "timestamping"), 0);

    // A buffer of 1 is the smallest size accepted; edge 3 and decimation 7 differ from it, so
    // swapped arguments would show.
    terminal->enableTriggerTimestamp(3, 7, 1);
    EXPECT_EQ(query(kPfi0, "timestamping"), 1);
    EXPECT_EQ(query(kPfi0, "edge"), 3);
    EXPECT_EQ(query(kPfi0, "decimation"), 7);
    EXPECT_EQ(query(kPfi0, "bufferSize"), 1);
    auto sent = calls(kPfi0, "ioctl");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, 0x40080A28u);
    // Edge, decimation and buffer size as three 4-byte little-endian numbers. The length is given
    // because the text contains zero bytes, which would otherwise end it after the first one.
    EXPECT_EQ(sent[0].data, std::string("\x03\0\0\0\x07\0\0\0\x01\0\0\0", 12));

    // The plain and the default calls work on the same state: either kind of disabling ends what
    // either kind of enabling began.
    terminal->disableDefaultTriggerTimestamp();
    EXPECT_EQ(query(kPfi0, "timestamping"), 0);
    terminal->enableDefaultTriggerTimestamp();
    // The defaults are edge 0, decimation 1 and a buffer of 1000 records.
    EXPECT_EQ(query(kPfi0, "edge"), 0);
    EXPECT_EQ(query(kPfi0, "decimation"), 1);
    EXPECT_EQ(query(kPfi0, "bufferSize"), 1000);
    terminal->disableTriggerTimestamp();
    EXPECT_EQ(query(kPfi0, "timestamping"), 0);
}

TEST_F(Pxi410TerminalProxy, ReadsRecordsAfterPoll)
{
    terminal->enableDefaultTriggerTimestamp();
    edges(3);
    TriggerTimestampRecord records[4] = {};
    uint64_t read = 99;
    // Room for four with three waiting: the read returns what is there and does not wait for a
    // fourth.
    terminal->readTriggerTimestamp(4, records, read, 1.0);
    ASSERT_EQ(read, 3u);
    for (uint64_t i = 0; i < read; ++i) {
        EXPECT_EQ(records[i].edge, 1);
        EXPECT_EQ(records[i].timestamp, kBoardTime + 100 * i);
    }
    auto polls = calls(kPfi0, "poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].request, static_cast<uint64_t>(POLLIN));
    // Seconds become milliseconds for poll: 1.0 gives 1000.
    EXPECT_EQ(polls[0].timeout, 1000);
    auto reads = calls(kPfi0, "read");
    ASSERT_EQ(reads.size(), 1u);
    // The driver is asked for as much as the caller's array holds, not for the number of records
    // waiting.
    EXPECT_EQ(reads[0].size, 4 * sizeof(TriggerTimestampRecord));

    // A partial record at the end does not count.
    edges(3);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "read", 0, 40, 0, 1), 0);
    // The injected 40 bytes hold two whole records and part of a third, so the count is rounded
    // down to 2. A time-out of 0 is enough because records wait.
    terminal->readTriggerTimestamp(3, records, read, 0.0);
    EXPECT_EQ(read, 2u);
}

TEST_F(Pxi410TerminalProxy, TimeOuts)
{
    terminal->enableDefaultTriggerTimestamp();
    TriggerTimestampRecord records[1] = {};
    uint64_t read = 0;
    // The largest time-out: records wait, so the poll returns at once.
    edges(1);
    simdrv::clearCallLog();
    // This is 2147483647 ms, the largest int, which is the type poll takes.
    terminal->readTriggerTimestamp(1, records, read, 2147483.647);
    EXPECT_EQ(read, 1u);
    ASSERT_EQ(calls(kPfi0, "poll").size(), 1u);
    EXPECT_EQ(calls(kPfi0, "poll")[0].timeout, 2147483647);

    // Refused before poll; not-a-number has no int conversion. A record
    // waits, so that a time-out let through would not wait for ever.
    edges(1);
    // The first is one millisecond past the largest int. The second would be -1 ms, which poll
    // takes as waiting without end. Not-a-number is tried with both signs, as it fails every
    // ordered comparison.
    for (double timeout : {2147483.648, -0.001, std::nan(""), -std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(timeout);
        simdrv::clearCallLog();
        expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestamp(1, records, read, timeout); }),
                           0xBFFF0078u, "readTriggerTimestampBase");
        expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestampNoWait(1, records, read, timeout); }),
                           0xBFFF0078u, "readTriggerTimestampBase");
        EXPECT_TRUE(calls(kPfi0, "poll").empty());
    }

    // Takes the record left waiting above, so that the polls below really time out.
    terminal->readTriggerTimestamp(1, records, read, 0.0);
    // Truncated to whole milliseconds: 0.0005 s polls like 0 s.
    for (double timeout : {0.0, 0.0005}) {
        SCOPED_TRACE(timeout);
        simdrv::clearCallLog();
        // On a time-out this read fails, while the NoWait form below succeeds with no records.
        expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestamp(1, records, read, timeout); }),
                           0xBFFA400Bu, "readTriggerTimestampBase");
        // A value the call must overwrite: on a time-out the count is set to 0, not left alone.
        read = 5;
        terminal->readTriggerTimestampNoWait(1, records, read, timeout);
        EXPECT_EQ(read, 0u);
        auto polls = calls(kPfi0, "poll");
        ASSERT_EQ(polls.size(), 2u);
        EXPECT_EQ(polls[0].timeout, 0);
        EXPECT_EQ(polls[1].timeout, 0);
        // After a poll that timed out the driver's read is not called at all.
        EXPECT_TRUE(calls(kPfi0, "read").empty());
    }
}

TEST_F(Pxi410TerminalProxy, PollAndReadFailures)
{
    terminal->enableDefaultTriggerTimestamp();
    TriggerTimestampRecord records[2] = {};
    uint64_t read = 0;

    // Hang-up or error without POLLIN.
    for (long revents : {long{POLLHUP}, long{POLLERR}}) {
        SCOPED_TRACE(revents);
        ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, revents, 0, 1), 0);
        // The injected result stands for the events poll reports; without POLLIN among them there
        // is nothing to read, and the failure has a fixed code without an errno.
        expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestamp(2, records, read, 1.0); }),
                           0xBFFA4005u, "readTriggerTimestampBase");
    }
    // Interrupted by a signal: -52025, and the poll is not repeated.
    simdrv::clearCallLog();
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, -1, EINTR, 1), 0);
    // The caller gets the interruption as a failure and has to decide itself whether to read
    // again.
    Failure interrupted = catchFailure([&] { terminal->readTriggerTimestamp(2, records, read, 1.0); });
    expectErrnoFailure(interrupted, static_cast<uint32_t>(-52025), EINTR, "readTriggerTimestampBase");
    EXPECT_EQ(tamsa::translateStatusCode(interrupted.code), -52025);
    EXPECT_EQ(calls(kPfi0, "poll").size(), 1u);
    EXPECT_TRUE(calls(kPfi0, "read").empty());

    // Another reader took the records first: none, and success.
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, POLLIN, 0, 1), 0);
    read = 9;
    // The injected poll reports records although none wait. The file is non-blocking, so the
    // driver's read comes back empty-handed at once, which counts as success with 0 records.
    terminal->readTriggerTimestamp(2, records, read, 1.0);
    EXPECT_EQ(read, 0u);

    // The driver's buffer overflowed: a fixed code, and the kept records stay.
    terminal->enableTriggerTimestamp(0, 1, 2);
    // Five edges for a buffer of two records overflow it.
    edges(5);
    expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestamp(2, records, read, 1.0); }), 0xBFFA404Au,
                       "readTriggerTimestampBase");
    // The overflow is reported once; this read then gets the two oldest stamps, kBoardTime and
    // kBoardTime + 100.
    terminal->readTriggerTimestamp(2, records, read, 1.0);
    ASSERT_EQ(read, 2u);
    EXPECT_EQ(records[1].timestamp, kBoardTime + 100);

    // Any other read failure is the errno status.
    edges(1);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "read", 0, -1, EIO, 1), 0);
    expectErrnoFailure(catchFailure([&] { terminal->readTriggerTimestamp(2, records, read, 1.0); }), 0xBFFA4018u,
                       EIO, "readTriggerTimestampBase");
    // The failed read took nothing, so the record is still there for a later one.
    EXPECT_EQ(query(kPfi0, "waiting"), 1);
}

TEST_F(Pxi410TerminalProxy, TwoReadersOfOneFile)
{
    // Opens the same terminal a second time, with a file of its own but the same waiting records.
    TerminalProxy other(kPfi0);
    terminal->enableDefaultTriggerTimestamp();
    edges(3);
    TriggerTimestampRecord records[4] = {};
    uint64_t first = 0;
    uint64_t second = 7;
    terminal->readTriggerTimestamp(4, records, first, 1.0);
    // The other reader saw the records waiting too, but comes second.
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, POLLIN, 0, 1), 0);
    // The first reader has taken all three records; without the injected poll result this call
    // would time out and fail instead of returning 0.
    other.readTriggerTimestamp(4, records, second, 1.0);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(query(kPfi0, "maxOpen"), 2);
}

TEST_F(Pxi410TerminalProxy, AReadOfAUseWaitsForItsEndBesideTheRecordsAndTakesNoneAfterIt)
{
    terminal->enableDefaultTriggerTimestamp();
    TriggerTimestampRecord records[4] = {};
    uint64_t read = 9;
    {
        // Open: as readTriggerTimestamp.
        tamsa::pxi410::UseEnd end;
        edges(2);
        // True means that the use was still open, so the records belong to it.
        EXPECT_TRUE(terminal->readTriggerTimestampOfUse(4, records, read, 1.0, end));
        EXPECT_EQ(read, 2u);
        // A use that is open but has no records times out with a failure; false is kept for a use
        // that has ended.
        expectFixedFailure(catchFailure([&] { terminal->readTriggerTimestampOfUse(4, records, read, 0.0, end); }),
                           0xBFFA400Bu, "readTriggerTimestampBase");
    }
    {
        // Ended while the poll waits: it returns long before its time-out.
        tamsa::pxi410::UseEnd end;
        // The end may come before the poll or during it; the read must return false in both cases.
        std::thread ender([&end] { end.end(); });
        read = 9;
        EXPECT_FALSE(terminal->readTriggerTimestampOfUse(4, records, read, 600.0, end));
        // The thread uses the end object, so it must be finished before the scope closes.
        ender.join();
        EXPECT_EQ(read, 0u);
    }
    {
        // Ended with records waiting: they stay for the terminal's next use.
        tamsa::pxi410::UseEnd end;
        edges(3);
        end.end();
        // Ending a use a second time is allowed and changes nothing.
        end.end();
        simdrv::clearCallLog();
        read = 9;
        // The end wins over waiting records: poll could report both, yet the driver's read must
        // not be called.
        EXPECT_FALSE(terminal->readTriggerTimestampOfUse(4, records, read, 1.0, end));
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(query(kPfi0, "waiting"), 3);
        EXPECT_TRUE(calls(kPfi0, "read").empty());
    }
}

TEST_F(Pxi410TerminalProxy, AvailableTimestamps)
{
    uint32_t count = 77;
    // Time stamping is off: the driver's EPERM has a code of its own.
    Failure off = catchFailure([&] { terminal->getAvailableTimestamps(count); });
    expectFixedFailure(off, 0xBFFA4048u, "getAvailableTimestamps");
    // A failed call leaves the caller's count as it was.
    EXPECT_EQ(count, 77u);

    terminal->enableDefaultTriggerTimestamp();
    edges(4);
    terminal->getAvailableTimestamps(count);
    EXPECT_EQ(count, 4u);

    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "ioctl", 0x80080A4B, -1, EIO, 1), 0);
    // Only EPERM has the fixed code; any other errno from this request gives the usual errno
    // status.
    expectErrnoFailure(catchFailure([&] { terminal->getAvailableTimestamps(count); }), 0xBFFA4018u, EIO,
                       "getAvailableTimestamps");
}

TEST_F(Pxi410TerminalProxy, Irig)
{
    uint64_t stamp = 0;
    terminal->enableIrig(0x5C);
    auto sent = calls(kPfi0, "ioctl");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, 0x40080A41u);
    // The argument travels as a single byte, although the request is an ioctl like the others.
    EXPECT_EQ(sent[0].data, "\x5C");
    terminal->readIrigTimestamp(stamp);
    // The stamp is the board's own clock, which stands at kBoardTime.
    EXPECT_EQ(stamp, kBoardTime);
    terminal->disableIrig();
    stamp = 3;
    // Here EPERM is reported as an errno status, unlike in getAvailableTimestamps, and the
    // caller's stamp is left untouched.
    expectErrnoFailure(catchFailure([&] { terminal->readIrigTimestamp(stamp); }), static_cast<uint32_t>(-52017),
                       EPERM, "readIrigTimestamp");
    EXPECT_EQ(stamp, 3u);
}

}  // namespace
