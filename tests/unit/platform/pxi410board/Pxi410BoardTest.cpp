// simdrv's simulated 410 board on its own, through the plain system calls:
// the paths it publishes, the width of each request's datum, the terminal
// files' commands and when they arrived, configuration, FIFO, signals and
// poll, the injections and the control functions.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "unit/pxi410/BoardFixture.h"

namespace {

using namespace pxi410test;

// In the usual Linux encoding the top two bits give the direction, the next 14 a size, then a type
// byte, here 0x0A, and a number. The size is not the width that moves: kTimestampingOn encodes 8
// while its configuration takes 12 bytes, and kFirmware encodes 8 for a block of 96. Do not derive
// buffer sizes from these codes.
constexpr unsigned long kGetTime = 0x80080A23;
constexpr unsigned long kSetTime = 0x40080A22;
constexpr unsigned long kFirmware = 0xC0080A36;
constexpr unsigned long kReset = 0x00000A0B;
constexpr unsigned long kOutputOn = 0x00000A25;
constexpr unsigned long kTimestampingOn = 0x40080A28;
constexpr unsigned long kTimestampingOff = 0x00000A29;
constexpr unsigned long kCount = 0x80080A4B;

// A time stamp as the tests compare it. In the FIFO a record takes 16 bytes: the edge in byte 0,
// seven zero bytes, then the time in bytes 8 to 15. The defaulted comparison lets whole vectors of
// stamps be checked at once.
struct Stamp {
    uint8_t edge;
    uint64_t time;
    bool operator==(const Stamp&) const = default;
};

// Tests drive the board through descriptors from openFile, which are kept in open_ and closed at
// tear-down, and look behind it with query and the sim_410 functions. The FIFO helpers act on
// terminal descriptors: enable comes first, then edges or a signal, then readable or take.
class Pxi410Board : public BoardTest {
protected:
    const char* options() const override
    {
        // The tests below expect these very values, so a change here must be made there too. The
        // oscillator's eight bytes all differ, which shows a cut or shifted copy, and -2.5 is
        // exact in a float, so it can be compared for equality.
        return "time=5000 temperature=0x1234 firmware=0xCAFEF00D extcal=77 extcaltemp=-2.5 "
               "oscillator=0x0102030405060708 pll=9 trigstate=0x11223344 pfistate=0x55667788";
    }

    void TearDown() override
    {
        // Closing here also covers a test that an ASSERT ended early. The descriptors go before
        // the base class tears down. A test that closes one of them itself must take it out of
        // open_, or it is closed twice.
        for (int fd : open_) close(fd);
        BoardTest::TearDown();
    }

    // Non-blocking is the default, so a read of an empty FIFO answers EAGAIN instead of waiting. A
    // failed open is reported but does not end the test: the caller gets -1, and nothing is kept
    // for tear-down.
    int openFile(const std::string& path, int flags = O_RDWR | O_NONBLOCK)
    {
        int fd = ::open(path.c_str(), flags);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        if (fd >= 0) open_.push_back(fd);
        return fd;
    }

    static void enable(int fd, uint32_t edge, uint32_t decimation, uint32_t bufferSize)
    {
        // The order of the three words is the request's layout. The ASSERT leaves only this helper
        // when it fails; the calling test runs on.
        uint32_t config[3] = {edge, decimation, bufferSize};
        ASSERT_EQ(ioctl(fd, kTimestampingOn, config), 0) << strerror(errno);
    }

    // The time-out of 0 makes this a question that never waits. It is not free of effects, though:
    // with a signal set, the poll itself tops the FIFO up.
    static bool readable(int fd)
    {
        struct pollfd entry = {fd, POLLIN, 0};
        return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
    }

    // Reads what one read call returns, as records.
    static std::vector<Stamp> take(int fd, size_t records)
    {
        // The filler 0xEE makes a reserved byte that the read left unwritten fail the zero check
        // below. A failed read gives an empty vector, so tests that need the reason call read
        // through errorOf instead.
        std::vector<unsigned char> bytes(records * 16, 0xEE);
        ssize_t n = read(fd, bytes.data(), bytes.size());
        std::vector<Stamp> out;
        if (n < 0) return out;
        EXPECT_EQ(n % 16, 0);
        for (ssize_t at = 0; at < n; at += 16) {
            EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + at + 1, bytes.begin() + at + 8),
                      std::vector<unsigned char>(7, 0));
            Stamp stamp{bytes[at], 0};
            memcpy(&stamp.time, bytes.data() + at + 8, 8);
            out.push_back(stamp);
        }
        return out;
    }

    // The system call is written as the argument, so it has finished before errno is read here. 0
    // stands for success, whatever errno still holds from earlier calls.
    static int errorOf(ssize_t result) { return result < 0 ? errno : 0; }

    std::vector<int> open_;
};

TEST_F(Pxi410Board, PublishesTheNodeAndItsTerminalFiles)
{
    std::vector<std::string> served;
    // Three, eight and thirteen files make 24 terminals, each numbered from 0.
    for (int i = 0; i < 3; ++i) served.push_back(kNode + ".pfi" + std::to_string(i));
    for (int i = 0; i < 8; ++i) served.push_back(kNode + ".trig" + std::to_string(i));
    for (int i = 0; i < 13; ++i) served.push_back(kNode + ".star" + std::to_string(i));
    for (const std::string& path : served) {
        SCOPED_TRACE(path);
        EXPECT_NE(simdrv::findDevice(path), nullptr);
    }
    // The first three suffixes lie one past the end of their range. The others are names the board
    // does not serve, and .PFI0 shows that case matters.
    for (const char* suffix : {".pfi3", ".trig8", ".star13", ".clk10", ".PFI0", ".x"}) {
        SCOPED_TRACE(suffix);
        const std::string path = kNode + suffix;
        errno = 0;
        EXPECT_EQ(::open(path.c_str(), O_RDWR), -1);
        EXPECT_EQ(errno, ENOENT);
    }

    // A 410H has no PXI_Star lines.
    ASSERT_EQ(sim_drv_addDevice("/dev/tamsa-unit-h", "pxi410", "model=410H"), 0);
    EXPECT_NE(simdrv::findDevice("/dev/tamsa-unit-h.trig7"), nullptr);
    EXPECT_EQ(simdrv::findDevice("/dev/tamsa-unit-h.star0"), nullptr);

    // The files go with their node; a board whose files are taken is refused whole.
    ASSERT_EQ(sim_drv_removeDevice(kNode.c_str()), 0);
    EXPECT_EQ(simdrv::findDevice(kPfi0), nullptr);
    // This works only because the node was removed first, which freed the path. With a device of
    // another kind on it, the board can no longer publish its full set, and neither the node nor
    // its other terminals may remain.
    ASSERT_EQ(sim_drv_addDevice(kPfi0.c_str(), "remote-call", nullptr), 0);
    EXPECT_EQ(sim_drv_addDevice(kNode.c_str(), "pxi410", nullptr), -1);
    EXPECT_EQ(simdrv::findDevice(kNode), nullptr);
    EXPECT_EQ(simdrv::findDevice(kTrig3), nullptr);
}

TEST_F(Pxi410Board, RefusesBadOptions)
{
    // Each entry breaks one rule of the parser: an unknown model or name, a missing value, a sign,
    // a prefix without digits, a value one past its width (256 for a byte, 0x100000000 for 32
    // bits), or characters left over after the number, as the a in 12a.
    for (const char* options : {"model=420", "time", "time=-1", "time=0x", "temperature=0x100000000", "pll=256",
                                "extcaltemp=warm", "colour=blue", "firmware=12a", "time=010x"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(sim_drv_addDevice("/dev/tamsa-unit-bad", "pxi410", options), -1);
    }
    // The model is accepted when a board is added but not afterwards. The time can be set later,
    // but only on the node's path and only to a number; the last check shows that the refused
    // calls left it at 5000.
    EXPECT_EQ(sim_410_set(kNode.c_str(), "model", "410"), -1);
    EXPECT_EQ(sim_410_set(kNode.c_str(), "time", "x"), -1);
    EXPECT_EQ(sim_410_set(kPfi0.c_str(), "time", "1"), -1);
    EXPECT_EQ(sim_410_set("/dev/none", "time", "1"), -1);
    EXPECT_EQ(query(kNode, "time"), 5000);
}

TEST_F(Pxi410Board, EachRequestMovesExactlyItsDatum)
{
    int fd = openFile(kNode, O_RDWR);
    struct Read {
        unsigned long request;
        size_t width;
        uint64_t value;
    };
    // The width is what the request really stores, which is often less than its code encodes:
    // 0x80080A24 encodes 8 bytes and stores 4.
    const Read reads[] = {
        {kGetTime, 8, 5000},
        {0x80080A24, 4, 0x1234},
        {0x80080A30, 4, 0},
        {0x80080A49, 4, 77},
        {0x80080A50, 8, 0x0102030405060708},
        {0x80080A4A, 1, 9},
        {0x80080A4D, 4, 0x11223344},
        {0x80080A4E, 4, 0x55667788},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.request);
        unsigned char datum[16];
        // Every byte past the width must keep this filler, so a request that stores too much is
        // caught. The value is copied into the low bytes of a zeroed 64-bit word, which relies on
        // a little-endian host.
        memset(datum, 0xAA, sizeof datum);
        ASSERT_EQ(ioctl(fd, r.request, datum), 0);
        uint64_t value = 0;
        memcpy(&value, datum, r.width);
        EXPECT_EQ(value, r.value);
        for (size_t i = r.width; i < sizeof datum; ++i) EXPECT_EQ(datum[i], 0xAA) << i;
    }
    float stored = 0;
    unsigned char temp[8];
    memset(temp, 0xAA, sizeof temp);
    ASSERT_EQ(ioctl(fd, 0x80080A48, temp), 0);
    memcpy(&stored, temp, 4);
    EXPECT_EQ(stored, -2.5f);
    EXPECT_EQ(temp[4], 0xAA);

    // Writes read their own width only.
    struct Write {
        unsigned long request;
        size_t width;
    };
    // For writes, the length of the data in the call log tells how many bytes the board took from
    // the caller.
    const Write writes[] = {{kSetTime, 8}, {0x40080A2F, 4}, {0x40080A31, 4}, {0x40080A4F, 8}};
    for (const Write& w : writes) {
        SCOPED_TRACE(w.request);
        simdrv::clearCallLog();
        unsigned char datum[16];
        // The bytes run from 0x10 to 0x1F, so each position can be recognized. The first eight,
        // read little-endian, are 0x1716151413121110, the time expected below, and the first four
        // are 0x13121110, which request 0x80080A30 returns after the writes; it returned 0 in the
        // table above.
        for (size_t i = 0; i < sizeof datum; ++i) datum[i] = static_cast<unsigned char>(0x10 + i);
        ASSERT_EQ(ioctl(fd, w.request, datum), 0);
        EXPECT_EQ(calls(kNode, "ioctl").at(0).data.size(), w.width);
    }
    EXPECT_EQ(query(kNode, "time"), 0x1716151413121110);
    int32_t ptpd = 0;
    ASSERT_EQ(ioctl(fd, 0x80080A30, &ptpd), 0);
    EXPECT_EQ(ptpd, 0x13121110);

    // Requests of the terminal files are no node requests, and the reverse.
    uint32_t count = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, kCount, &count), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(ioctl(fd, 0x80100A23, &count), -1);  // the time request with size 16
    EXPECT_EQ(errno, ENOTTY);
    // A terminal answers ENOTTY to a request it does not know, just as the node does, while a
    // known request with a null pointer is EFAULT.
    int pfi = openFile(kPfi0);
    uint64_t time = 0;
    EXPECT_EQ(ioctl(pfi, kGetTime, &time), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(ioctl(fd, kGetTime, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // The node has no byte stream.
    EXPECT_EQ(errorOf(read(fd, &time, sizeof time)), EINVAL);
}

TEST_F(Pxi410Board, FirmwareBlock)
{
    int fd = openFile(kNode, O_RDWR);
    unsigned char block[96] = {};
    ASSERT_EQ(ioctl(fd, kFirmware, block), 0);
    // The firmware option appears as the word at bytes 72 to 75. The other bytes checked hold
    // their index plus one, so byte 76 is 77 and the last one, 95, is 96; that shows the block is
    // filled to its end.
    uint32_t word = 0;
    memcpy(&word, block + 72, 4);
    EXPECT_EQ(word, 0xCAFEF00Du);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[76], 77);
    EXPECT_EQ(block[95], 96);

    // Its input bytes must be zero.
    for (size_t dirty : {size_t{0}, size_t{72}, size_t{95}}) {
        SCOPED_TRACE(dirty);
        unsigned char input[96] = {};
        input[dirty] = 1;
        errno = 0;
        EXPECT_EQ(ioctl(fd, kFirmware, input), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(input[dirty], 1);
    }
}

TEST_F(Pxi410Board, ClockIsFrozenUntilMoved)
{
    int fd = openFile(kNode, O_RDWR);
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(ioctl(fd, kGetTime, &first), 0);
    ASSERT_EQ(ioctl(fd, kGetTime, &second), 0);
    EXPECT_EQ(first, second);
    // Advancing is relative, 5000 + 250 = 5250, whereas setting is absolute, may go backwards and
    // takes hexadecimal: 0x10 is 16. The clock belongs to the node, so a terminal's path is
    // refused.
    ASSERT_EQ(sim_410_advance(kNode.c_str(), 250), 0);
    ASSERT_EQ(ioctl(fd, kGetTime, &second), 0);
    EXPECT_EQ(second, 5250u);
    ASSERT_EQ(sim_410_set(kNode.c_str(), "time", "0x10"), 0);
    EXPECT_EQ(query(kNode, "time"), 16);
    EXPECT_EQ(sim_410_advance(kPfi0.c_str(), 1), -1);
}

TEST_F(Pxi410Board, CommandRecords)
{
    int fd = openFile(kTrig3);
    // A command is a record of 32 bytes with its type in the first four. The remaining fields
    // depend on the type, and whatever a test does not fill in stays zero, as the reserved bytes
    // must.
    auto command = [](uint32_t type) {
        std::vector<unsigned char> bytes(32, 0);
        memcpy(bytes.data(), &type, 4);
        return bytes;
    };
    auto put64 = [](std::vector<unsigned char>& bytes, size_t at, uint64_t value) { memcpy(&bytes[at], &value, 8); };
    auto put32 = [](std::vector<unsigned char>& bytes, size_t at, uint32_t value) { memcpy(&bytes[at], &value, 4); };
    // Folds both outcomes into one number: the count written, or errno negated, so that a single
    // comparison tells an accepted record from a refusal and its reason.
    auto writeOf = [&](const std::vector<unsigned char>& bytes) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        return n < 0 ? -errno : static_cast<int>(n);
    };

    std::vector<unsigned char> event = command(0);
    put32(event, 8, 1);
    // A time equal to the board's, 5000, is already too late and 5001 is the first one accepted.
    // This holds because the clock stands still; on a running clock the limit would move during
    // the test.
    put64(event, 16, 5000);  // the board time itself
    EXPECT_EQ(writeOf(event), -ETIME);
    put64(event, 16, 5001);
    EXPECT_EQ(writeOf(event), 32);
    put64(event, 16, 0);  // at once: always accepted
    EXPECT_EQ(writeOf(event), 32);
    event[12] = 1;  // reserved
    EXPECT_EQ(writeOf(event), -EINVAL);

    std::vector<unsigned char> clock = command(1);
    put64(clock, 8, 6000);
    put64(clock, 16, UINT64_MAX);
    // The words at 24 and 28 are judged by their sum: 9 + 10 = 19 is refused, while 9 + 11 = 20 is
    // accepted.
    put32(clock, 24, 9);
    put32(clock, 28, 10);
    EXPECT_EQ(writeOf(clock), -EINVAL);  // 19 ticks
    put32(clock, 28, 11);
    EXPECT_EQ(writeOf(clock), 32);
    put32(clock, 24, UINT32_MAX);  // no wrap of the sum
    put32(clock, 28, UINT32_MAX);
    EXPECT_EQ(writeOf(clock), 32);
    clock[5] = 1;
    EXPECT_EQ(writeOf(clock), -EINVAL);

    // Type 4 carries no fields, so even its last byte must be zero. Types 2 and 3 are refused, and
    // so is a length of 33 or 31: one write must hold exactly one record.
    std::vector<unsigned char> clear = command(4);
    EXPECT_EQ(writeOf(clear), 32);
    clear[31] = 1;
    EXPECT_EQ(writeOf(clear), -EINVAL);
    EXPECT_EQ(writeOf(command(2)), -EINVAL);
    EXPECT_EQ(writeOf(command(3)), -EINVAL);
    std::vector<unsigned char> longer = command(4);
    longer.push_back(0);
    EXPECT_EQ(writeOf(longer), -EINVAL);
    longer.resize(31);
    EXPECT_EQ(writeOf(longer), -EINVAL);

    // Only what was accepted, in order.
    std::string expected;
    // The event was last left with time 0 and a reserved byte set. Both are put back here to
    // rebuild the first record that was accepted.
    put64(event, 16, 5001);
    event[12] = 0;
    std::vector<unsigned char> acceptedEvent2 = event;
    put64(acceptedEvent2, 16, 0);
    std::vector<unsigned char> clock1 = command(1);
    put64(clock1, 8, 6000);
    put64(clock1, 16, UINT64_MAX);
    put32(clock1, 24, 9);
    put32(clock1, 28, 11);
    std::vector<unsigned char> clock2 = clock1;
    put32(clock2, 24, UINT32_MAX);
    put32(clock2, 28, UINT32_MAX);
    for (const auto& bytes : {event, acceptedEvent2, clock1, clock2, command(4)}) {
        expected.append(bytes.begin(), bytes.end());
    }
    // The first call, without a buffer, only asks for the size; the second fills it. Five accepted
    // records of 32 bytes make 160.
    std::string got(sim_410_commands(kTrig3.c_str(), nullptr, 0), '\0');
    EXPECT_EQ(sim_410_commands(kTrig3.c_str(), got.data(), got.size()), 160u);
    EXPECT_EQ(got, expected);
    char firstBytes[8] = {};
    // A short buffer receives the beginning, yet the result is still the full 160, so callers can
    // notice that they got only a part. Each terminal has a log of its own, and that of pfi0 is
    // empty.
    EXPECT_EQ(sim_410_commands(kTrig3.c_str(), firstBytes, sizeof firstBytes), 160u);
    EXPECT_EQ(std::string(firstBytes, 8), expected.substr(0, 8));
    EXPECT_EQ(sim_410_commands(kPfi0.c_str(), nullptr, 0), 0u);
}

TEST_F(Pxi410Board, OutputRequests)
{
    int fd = openFile(kPfi0);
    // The state comes back as the result of the ioctl itself, without a datum. The queries
    // afterwards mix two kinds of item: the enables and disables count requests, while output is
    // the present state.
    EXPECT_EQ(ioctl(fd, 0x00000A27), 0);
    EXPECT_EQ(ioctl(fd, kOutputOn), 0);
    EXPECT_EQ(ioctl(fd, 0x00000A27), 1);
    EXPECT_EQ(ioctl(fd, 0x00000A26), 0);
    EXPECT_EQ(ioctl(fd, 0x00000A27), 0);
    EXPECT_EQ(ioctl(fd, 0x00000A37), 0);
    EXPECT_EQ(query(kPfi0, "outputEnables"), 1);
    EXPECT_EQ(query(kPfi0, "outputDisables"), 1);
    EXPECT_EQ(query(kPfi0, "eventsCleared"), 1);
    EXPECT_EQ(query(kPfi0, "output"), 0);
}

TEST_F(Pxi410Board, AcceptedCommandsAndOutputOffRecordWhenTheyArrived)
{
    // Nanoseconds of the monotonic clock, the scale on which the arrivals are recorded. The
    // board's own time would not do, since it stands at 5000 until it is moved.
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    int fd = openFile(kPfi0);
    EXPECT_EQ(query(kPfi0, "outputOffAt"), 0);
    // Only the first byte is given, and the rest of the array is zero. On a little-endian host
    // these are complete records of type 4, which is accepted, and type 2, which is refused.
    unsigned char clear[32] = {4};
    unsigned char refused[32] = {2};
    std::vector<uint64_t> windows;  // before and after each accepted write
    for (int i = 0; i < 2; ++i) {
        windows.push_back(now());
        ASSERT_EQ(write(fd, clear, sizeof clear), 32);
        windows.push_back(now());
        // The refused write follows each window and must leave no arrival. If it did, the count
        // below would be 4 instead of 2.
        EXPECT_EQ(write(fd, refused, sizeof refused), -1);
    }
    const uint64_t beforeOff = now();
    ASSERT_EQ(ioctl(fd, 0x00000A26), 0);
    const uint64_t afterOff = now();

    // One slot more than the arrivals expected: it must keep its 0, as only as many times are
    // stored as were recorded. Arrival i has to lie between windows 2i and 2i + 1.
    std::vector<uint64_t> arrivals(3, 0);
    ASSERT_EQ(sim_410_commandTimes(kPfi0.c_str(), arrivals.data(), arrivals.size()), 2u);
    EXPECT_EQ(arrivals[2], 0u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GE(arrivals[i], windows[2 * i]) << i;
        EXPECT_LE(arrivals[i], windows[2 * i + 1]) << i;
    }
    const auto off = static_cast<uint64_t>(query(kPfi0, "outputOffAt"));
    EXPECT_GE(off, beforeOff);
    EXPECT_LE(off, afterOff);
    EXPECT_EQ(sim_410_commandTimes(kTrig3.c_str(), nullptr, 0), 0u);
    EXPECT_EQ(sim_410_commandTimes(kNode.c_str(), nullptr, 0), 0u);
}

TEST_F(Pxi410Board, ConfigIsReadWholeAndChecked)
{
    int fd = openFile(kPfi0);
    uint32_t count = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, kCount, &count), -1);
    EXPECT_EQ(errno, EPERM);

    unsigned char config[16];
    // The configuration covers 12 of these 16 bytes. The four behind it stay 0xFF, and the logged
    // length of 12 shows that the board does not take them.
    memset(config, 0xFF, sizeof config);
    uint32_t words[3] = {2, 0, 0};
    memcpy(config, words, sizeof words);
    errno = 0;
    // A refused configuration must not switch time stamping on halfway, which the query after it
    // checks.
    EXPECT_EQ(ioctl(fd, kTimestampingOn, config), -1);  // bufferSize 0
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(query(kPfi0, "timestamping"), 0);

    words[2] = 3;
    memcpy(config, words, sizeof words);
    simdrv::clearCallLog();
    ASSERT_EQ(ioctl(fd, kTimestampingOn, config), 0);
    EXPECT_EQ(calls(kPfi0, "ioctl").at(0).data.size(), 12u);
    EXPECT_EQ(query(kPfi0, "edge"), 2);
    EXPECT_EQ(query(kPfi0, "decimation"), 0);
    EXPECT_EQ(query(kPfi0, "bufferSize"), 3);
    // Decimation 0 acts as 1: every edge is stamped.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 100, 10, 2, 1), 0);
    ASSERT_EQ(ioctl(fd, kCount, &count), 0);
    EXPECT_EQ(count, 2u);

    // Turning it off drops the waiting records.
    ASSERT_EQ(ioctl(fd, kTimestampingOff), 0);
    EXPECT_EQ(query(kPfi0, "waiting"), 0);
    EXPECT_FALSE(readable(fd));
    errno = 0;
    EXPECT_EQ(ioctl(fd, kCount, &count), -1);
    EXPECT_EQ(errno, EPERM);
    // Edges while it is off are not stamped.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 100, 10, 2, 1), 0);
    EXPECT_EQ(query(kPfi0, "waiting"), 0);
}

TEST_F(Pxi410Board, DecimationStampsTheFirstEdgeAndEveryNth)
{
    int fd = openFile(kPfi0);
    enable(fd, 0, 3, 100);
    // With a decimation of 3, edges 0, 3, 6 and 9 are stamped, at 1000, 1030, 1060 and 1090. Of
    // the edge value 0x101 only the low byte is kept, so the records say 1 and their reserved
    // bytes stay zero.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 1000, 10, 10, 0x101), 0);  // edges 0..9
    EXPECT_EQ(take(fd, 10), (std::vector<Stamp>{{1, 1000}, {1, 1030}, {1, 1060}, {1, 1090}}));
    // The count goes on across calls: after edge 9 the next one stamped is edge 12, so 10 and 11
    // leave nothing.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 2000, 10, 2, 2), 0);  // edges 10, 11
    EXPECT_EQ(query(kPfi0, "waiting"), 0);
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 3000, 10, 1, 3), 0);  // edge 12
    EXPECT_EQ(take(fd, 10), (std::vector<Stamp>{{3, 3000}}));
    // Enabling again starts the count anew.
    enable(fd, 0, 3, 100);
    // Had the old count gone on, this would be edge 13, and nothing would be stamped before edge
    // 15.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 4000, 10, 1, 4), 0);
    EXPECT_EQ(take(fd, 10), (std::vector<Stamp>{{4, 4000}}));
}

TEST_F(Pxi410Board, FifoReadinessAndOverflow)
{
    int fd = openFile(kPfi0);
    enable(fd, 0, 1, 2);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(errorOf(read(fd, nullptr, 0)), EAGAIN);
    // Of five edges the FIFO of two keeps the oldest, at 100 and 101, and drops the later three.
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 100, 1, 5, 1), 0);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(query(kPfi0, "waiting"), 2);
    unsigned char small[16];
    // The loss is reported once; the kept records stay.
    EXPECT_EQ(errorOf(read(fd, small, 15)), EOVERFLOW);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(errorOf(read(fd, small, 15)), EINVAL);
    EXPECT_EQ(take(fd, 1), (std::vector<Stamp>{{1, 100}}));
    EXPECT_TRUE(readable(fd));
    // Room for three records with one waiting gives a short read rather than an error or a wait.
    EXPECT_EQ(take(fd, 3), (std::vector<Stamp>{{1, 101}}));
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(errorOf(read(fd, small, 16)), EAGAIN);
    // Refused reads are counted as well: one before the edges, two with the short buffer, the two
    // that took records and the last one on the empty FIFO.
    EXPECT_EQ(query(kPfi0, "reads"), 6);

    // Every open file of the terminal sees the same FIFO.
    int other = openFile(kPfi0);
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 200, 1, 1, 1), 0);
    EXPECT_TRUE(readable(other));
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(take(other, 4).size(), 1u);
    EXPECT_FALSE(readable(fd));
}

TEST_F(Pxi410Board, BlockedPollWakesForRecords)
{
    int fd = openFile(kPfi0);
    enable(fd, 0, 1, 10);
    std::thread producer([] { sim_410_edges(kPfi0.c_str(), 1, 1, 1, 1); });
    struct pollfd entry = {fd, POLLIN, 0};
    // The minute is only an upper bound. The edge may come before or during the poll, and either
    // order must end it with one ready descriptor.
    EXPECT_EQ(poll(&entry, 1, 60000), 1);
    producer.join();
    EXPECT_EQ(take(fd, 1), (std::vector<Stamp>{{1, 1}}));
}

TEST_F(Pxi410Board, ABlockedPollOfATerminalBesideADescriptorOfTheSystemWakesForEither)
{
    int fd = openFile(kPfi0);
    enable(fd, 0, 1, 10);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    open_.push_back(wake);
    const uint64_t one = 1;
    // The thread uses the caller's variable by reference, so it has to be joined before the test's
    // scope ends.
    std::thread waker([wake, &one] { EXPECT_EQ(write(wake, &one, sizeof one), 8); });
    struct pollfd both[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    EXPECT_EQ(poll(both, 2, 60000), 1);
    waker.join();
    EXPECT_EQ(both[0].revents, 0);
    EXPECT_EQ(both[1].revents, POLLIN);

    // Unless the event counter is emptied, the system's descriptor stays readable and the second
    // poll returns for it at once, without waiting for the terminal.
    uint64_t drained = 0;
    ASSERT_EQ(read(wake, &drained, sizeof drained), 8);
    std::thread producer([] { sim_410_edges(kPfi0.c_str(), 1, 1, 1, 1); });
    both[0].revents = both[1].revents = 0;
    EXPECT_EQ(poll(both, 2, 60000), 1);
    producer.join();
    EXPECT_EQ(both[0].revents, POLLIN);
    EXPECT_EQ(both[1].revents, 0);
}

TEST_F(Pxi410Board, SignalsTopTheFifoUpInOrder)
{
    int fd = openFile(kPfi0);
    // Signals queue up behind one another. The first gives 1000, 1010 and 1020 with edge 1; the
    // second goes on from 500 in steps of 1 with edge 2, its count of 0 meaning no end.
    ASSERT_EQ(sim_410_signal(kPfi0.c_str(), 1000, 10, 3, 1), 0);
    ASSERT_EQ(sim_410_signal(kPfi0.c_str(), 500, 1, 0, 2), 0);  // a jump back, without end
    // Nothing is taken while time stamping is off.
    EXPECT_FALSE(readable(fd));
    enable(fd, 0, 1, 4);
    EXPECT_EQ(query(kPfi0, "waiting"), 0);
    EXPECT_TRUE(readable(fd));  // the poll tops the FIFO up
    EXPECT_EQ(query(kPfi0, "waiting"), 4);
    // The FIFO of four held 1000, 1010, 1020 and 500. Taking two leaves two, and the count request
    // below fills the free places with 501 and 502.
    EXPECT_EQ(take(fd, 2), (std::vector<Stamp>{{1, 1000}, {1, 1010}}));
    uint32_t count = 0;
    ASSERT_EQ(ioctl(fd, kCount, &count), 0);  // so does the count
    EXPECT_EQ(count, 4u);
    // A signal never overflows, and a read tops up first.
    EXPECT_EQ(take(fd, 8), (std::vector<Stamp>{{1, 1020}, {2, 500}, {2, 501}, {2, 502}}));
    // The refill happens before a read and not after it, so nothing waits now. The next read draws
    // 503 to 506 and takes only the first, which is why enabling again drops the other three.
    EXPECT_EQ(query(kPfi0, "waiting"), 0);
    EXPECT_EQ(take(fd, 1), (std::vector<Stamp>{{2, 503}}));

    // Decimation takes every n-th edge of the signal; clearing ends it.
    enable(fd, 0, 100, 3);
    // Enabling dropped 504 to 506; the first edge after it is 507.
    EXPECT_EQ(take(fd, 8), (std::vector<Stamp>{{2, 507}, {2, 607}, {2, 707}}));
    // All three stamps have been read by now, so with the signal gone the FIFO stays empty.
    ASSERT_EQ(sim_410_signal(kPfi0.c_str(), 0, 0, 0, 0), 0);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(errorOf(read(fd, &count, 0)), EAGAIN);
}

TEST_F(Pxi410Board, ResetClearsEveryTerminal)
{
    int node = openFile(kNode, O_RDWR);
    int pfi = openFile(kPfi0);
    int trig = openFile(kTrig3);
    // Each terminal gets something to lose: pfi0 its output and the setting of request 0x40080A41,
    // trig3 its time stamping and three records. Their descriptors remain open and usable across
    // the reset.
    ASSERT_EQ(ioctl(pfi, kOutputOn), 0);
    enable(trig, 0, 1, 10);
    uint8_t irig = 1;
    ASSERT_EQ(ioctl(pfi, 0x40080A41, &irig), 0);
    ASSERT_EQ(sim_410_edges(kTrig3.c_str(), 1, 1, 3, 1), 0);
    ASSERT_TRUE(readable(trig));

    ASSERT_EQ(ioctl(node, kReset), 0);
    EXPECT_EQ(query(kNode, "resets"), 1);
    EXPECT_EQ(query(kPfi0, "output"), 0);
    EXPECT_EQ(query(kTrig3, "timestamping"), 0);
    EXPECT_EQ(query(kTrig3, "waiting"), 0);
    EXPECT_FALSE(readable(trig));
    uint64_t stamp = 0;
    errno = 0;
    // EPERM shows that the reset also undid request 0x40080A41.
    EXPECT_EQ(ioctl(pfi, 0x80080A42, &stamp), -1);
    EXPECT_EQ(errno, EPERM);
    // This is a reset of its own, with a separate counter, and not another form of kReset.
    EXPECT_EQ(ioctl(node, 0x00000A2C), 0);
    EXPECT_EQ(query(kNode, "frequencyResets"), 1);
}

TEST_F(Pxi410Board, InjectionsAnswerUnserved)
{
    int fd = openFile(kNode, O_RDWR);
    uint64_t time = 0;
    // Two calls of one request, then served again.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", kGetTime, -1, EIO, 2), 0);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, kGetTime, &time), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(ioctl(fd, kGetTime, &time), 0);
    EXPECT_EQ(time, 5000u);
    // Of another request only; err 0 is a success without the datum.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", kSetTime, 7, 0, 1), 0);
    time = 1;
    // The caller sees 7, but the 1 it passed never reaches the clock, which stays at 5000.
    EXPECT_EQ(ioctl(fd, kSetTime, &time), 7);
    EXPECT_EQ(query(kNode, "time"), 5000);
    // Of every request until removed.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0, -1, EBUSY, -1), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ioctl(fd, kReset), -1);
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "ioctl", 0, 0, 0, 0), 0);
    EXPECT_EQ(ioctl(fd, kReset), 0);
    // The three calls answered by the injection were not counted; only the one after its removal
    // was.
    EXPECT_EQ(query(kNode, "resets"), 1);

    // Open: fails with the errno, errno 0 included.
    for (int err : {EBUSY, 0}) {
        ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "open", 0, -1, err, 1), 0);
        // A start value that no case expects shows that the failing open really writes errno, even
        // when it writes 0.
        errno = 12345;
        EXPECT_EQ(::open(kPfi0.c_str(), O_RDWR | O_CLOEXEC), -1);
        EXPECT_EQ(errno, err);
    }
    // A failed open still records the flags it was called with, though it does not count as an
    // open.
    EXPECT_EQ(query(kPfi0, "flags"), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(query(kPfi0, "opens"), 0);

    // Poll: the events given, a time-out at once, or a failure.
    int pfi = openFile(kPfi0);
    // A pipe with a byte in it is a ready descriptor of the system. Polled beside the terminal it
    // must report its own event next to the injected one, which makes 2, and the caller's array
    // must keep its descriptors.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, POLLHUP, 0, 1), 0);
    struct pollfd both[2] = {{pfi, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    EXPECT_EQ(poll(both, 2, 60000), 2);
    EXPECT_EQ(both[0].revents, POLLHUP);
    EXPECT_EQ(both[1].revents, POLLIN);
    EXPECT_EQ(both[0].fd, pfi);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, 0, 0, 1), 0);
    struct pollfd one = {pfi, POLLIN, 0};
    // The result 0 has to come back at once; the minute given is not waited out.
    EXPECT_EQ(poll(&one, 1, 60000), 0);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "poll", 0, -1, EINTR, 1), 0);
    errno = 0;
    EXPECT_EQ(poll(&one, 1, 60000), -1);
    EXPECT_EQ(errno, EINTR);
    close(pipeFds[0]);
    close(pipeFds[1]);

    // Read and write: the result as given, nothing read or recorded.
    enable(pfi, 0, 1, 10);
    ASSERT_EQ(sim_410_edges(kPfi0.c_str(), 1, 1, 1, 1), 0);
    // The result may be one no real read would give, such as half a record. The record that was
    // waiting stays, since the FIFO is not touched.
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "read", 0, 8, 0, 1), 0);
    unsigned char bytes[32] = {};
    EXPECT_EQ(read(pfi, bytes, 16), 8);
    EXPECT_EQ(query(kPfi0, "waiting"), 1);
    ASSERT_EQ(sim_410_inject(kPfi0.c_str(), "write", 0, 5, 0, 1), 0);
    EXPECT_EQ(write(pfi, bytes, 32), 5);
    EXPECT_EQ(sim_410_commands(kPfi0.c_str(), nullptr, 0), 0u);

    EXPECT_EQ(sim_410_inject(kPfi0.c_str(), "mmap", 0, -1, EIO, 1), -1);
    EXPECT_EQ(sim_410_inject(kPfi0.c_str(), "read", 0, -1, EIO, -2), -1);
    EXPECT_EQ(sim_410_inject("/dev/none", "read", 0, -1, EIO, 1), -1);
}

TEST_F(Pxi410Board, QueriesOfOpensAndUnknownItems)
{
    int first = openFile(kTrig3, O_RDWR);
    int second = openFile(kTrig3);
    EXPECT_EQ(query(kTrig3, "opens"), 2);
    EXPECT_EQ(query(kTrig3, "openNow"), 2);
    // The flags are those of the latest open, so the first one, made without O_NONBLOCK, no longer
    // shows.
    EXPECT_EQ(query(kTrig3, "flags"), O_RDWR | O_NONBLOCK);
    close(first);
    close(second);
    // Both were closed by hand, so tear-down must not close the same numbers again.
    open_.clear();
    EXPECT_EQ(query(kTrig3, "closes"), 2);
    EXPECT_EQ(query(kTrig3, "openNow"), 0);
    // This is the peak, and it stays at 2 after both are closed.
    EXPECT_EQ(query(kTrig3, "maxOpen"), 2);
    EXPECT_EQ(query(kNode, "opens"), 0);
    EXPECT_EQ(query(kNode, "oscillator"), 0x0102030405060708);
    // Items belong either to the node or to a terminal. Asking the wrong kind, or an unknown path,
    // gives -1, as do edges and signals sent to the node.
    EXPECT_EQ(query(kNode, "waiting"), -1);
    EXPECT_EQ(query(kTrig3, "time"), -1);
    EXPECT_EQ(query("/dev/none", "opens"), -1);
    EXPECT_EQ(sim_410_edges(kNode.c_str(), 1, 1, 1, 1), -1);
    EXPECT_EQ(sim_410_signal(kNode.c_str(), 1, 1, 1, 1), -1);
}

TEST_F(Pxi410Board, CallLogCanBeTurnedOff)
{
    int fd = openFile(kNode, O_RDWR);
    uint64_t time = 0;
    simdrv::clearCallLog();
    // The switch affects the log only: the request is still served while it is off. Clearing
    // beforehand makes the counts below start from 0.
    sim_drv_setLogging(0);
    ASSERT_EQ(ioctl(fd, kGetTime, &time), 0);
    sim_drv_setLogging(1);
    EXPECT_EQ(sim_drv_callCount(), 0u);
    ASSERT_EQ(ioctl(fd, kGetTime, &time), 0);
    EXPECT_EQ(sim_drv_callCount(), 1u);
}

// The switch of the call log keeps the terminal's commands too: accepted
// while it is off, as ever, but not kept.
TEST_F(Pxi410Board, CommandsAreKeptOnlyWhileTheCallLogIsOn)
{
    int fd = openFile(kPfi0);
    const unsigned char clear[32] = {4};
    sim_drv_setLogging(0);
    ASSERT_EQ(write(fd, clear, sizeof clear), 32);
    EXPECT_EQ(sim_410_commands(kPfi0.c_str(), nullptr, 0), 0u);
    EXPECT_EQ(sim_410_commandTimes(kPfi0.c_str(), nullptr, 0), 0u);
    // Switching the log on again does not bring the first command back: the 32 bytes and the
    // single arrival below belong to the second write alone.
    sim_drv_setLogging(1);
    ASSERT_EQ(write(fd, clear, sizeof clear), 32);
    EXPECT_EQ(sim_410_commands(kPfi0.c_str(), nullptr, 0), 32u);
    EXPECT_EQ(sim_410_commandTimes(kPfi0.c_str(), nullptr, 0), 1u);
}

}  // namespace
