// Runs inside a simulated machine (simhost) whose /sys/class/tamsa comes
// from sysfs-410.scenario; the NoClassDirectory case runs in one without.
// Boards caught midway stand in a class directory of a temporary folder.
#include "config/Qx410DeviceIterator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "config/SyncDeviceSupport.h"
#include "unit/config/SocketAt.h"
#include "unit/config/TempDir.h"
#include "unit/support/cJSONUtils/JsonTestHelpers.h"

namespace {

using tamsacfx::kSysfsClassDirectory;
using tamsacfx::Qx410DeviceIterator;

struct Board {
    std::string serial;
    uint32_t bus, device, function;
    uint32_t vendorId, deviceId, subsystemVendorId, subsystemId, revision;
    std::string slotPath;
    std::string token;

    bool operator==(const Board&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Board& b)
{
    return out << "{" << b.serial << " " << b.bus << ":" << b.device << "." << b.function << " " << std::hex
               << b.vendorId << " " << b.deviceId << " " << b.subsystemVendorId << " " << b.subsystemId << " "
               << b.revision << std::dec << " [" << b.slotPath << "] " << b.token << "}";
}

Board readBoard(Qx410DeviceIterator& it)
{
    Board b{};
    it.getDeviceStringProperty("serialNumber", b.serial);
    it.getBusU32Property("pciBusNumber", b.bus);
    it.getBusU32Property("pciDeviceNumber", b.device);
    it.getBusU32Property("pciFunctionNumber", b.function);
    it.getBusU32Property("pciVendorID", b.vendorId);
    it.getBusU32Property("pciDeviceID", b.deviceId);
    it.getBusU32Property("pciSubsystemVendorID", b.subsystemVendorId);
    it.getBusU32Property("pciSubsystemID", b.subsystemId);
    it.getBusU32Property("pciRevision", b.revision);
    it.getBusStringProperty("pciSlotPath", b.slotPath);
    b.token = it.getPersistentToken();
    return b;
}

TEST(Qx410DeviceIterator, FindsEveryBoardAndPassesOverTheRest)
{
    const std::map<std::string, Board> expected = {
        {"tsync0",
         {"1A2B3C4D", 2, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 3, "0000:00:e0:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00"}},
        // Two bridges; ids in decimal; the config ends with the revision.
        {"tsync1",
         {"00C0FFEE", 4, 0xd, 1, 0xabcd, 0x5b52, 0xabcd, 0x12, 0, "0000:00:e4:00:69",
          "PCI:VEN_abcd&DEV_5b52&SUBSYS_abcd0012&REV_00/0000:00:e4:00:69"}},
        // Ids in octal; only a lower-case "0x" is taken off the serial.
        {"tsync2",
         {"0X5EED", 0x81, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x1ff, 0xa, "0000:80:18:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd01ff&REV_0a/0000:80:18:00"}},
        // No root bus in the device path.
        {"tsync3",
         {"3EED", 5, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 1, "", "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_01/"}},
        // Device and function missing from the folder name read as 0.
        {"tsync4",
         {"BEEF", 7, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 2, "0000:00:e8:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_02/0000:00:e8:00"}},
    };

    Qx410DeviceIterator it(kSysfsClassDirectory);
    std::map<std::string, Board> found;
    for (; !it.atEnd(); it.next()) {
        const std::string entry = it.getDeviceMatchingToken();
        SCOPED_TRACE(entry);
        EXPECT_EQ(it.getInterfacePath(), "/dev/" + entry);
        EXPECT_TRUE(found.emplace(entry, readBoard(it)).second);
    }
    EXPECT_EQ(found, expected);
    it.next();  // harmless at the end
    EXPECT_TRUE(it.atEnd());
}

TEST(Qx410DeviceIterator, PropertiesAreMembersOfOneObjectFoundWithoutRegardToCase)
{
    Qx410DeviceIterator it(kSysfsClassDirectory);
    ASSERT_FALSE(it.atEnd());

    std::string text;
    uint32_t number = 0;
    it.getBusStringProperty("SERIALNUMBER", text);
    std::string same;
    it.getDeviceStringProperty("serialnumber", same);
    EXPECT_EQ(text, same);
    it.getDeviceU32Property("PCIDEVICEID", number);
    EXPECT_TRUE(number == 0x5b51 || number == 0x5b52) << number;
    for (const char* link : {"pcieLinkWidth", "pcieMaxLinkWidth", "pcieTransferRate", "pcieMaxTransferRate"}) {
        number = 9;
        it.getBusU32Property(link, number);
        EXPECT_EQ(number, 0u) << link;
    }

    number = 9;
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("absent", number); }).code, -52006);
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("serialNumber", number); }).code, -52004);
    EXPECT_EQ(number, 9u);
    EXPECT_EQ(catchFailure([&] { it.getDeviceStringProperty("pciRevision", text); }).code, -52004);
    EXPECT_EQ(catchFailure([&] { it.getBusStringProperty("absent", text); }).code, -52006);
}

TEST(Qx410DeviceIterator, HelpersReadBelowTheGivenClassDirectory)
{
    using namespace tamsacfx;
    EXPECT_EQ(sysfsAttributePath("/sys/class/tamsa", "tsync0", "device/vendor"), "/sys/class/tamsa/tsync0/device/vendor");
    EXPECT_EQ(readSysfsFirstLine("/sys/class/tamsa/tsync0/serial_number"), "0x1A2B3C4D");
    EXPECT_EQ(readSysfsSerialNumber("/sys/class/tamsa", "tsync0"), "1A2B3C4D");
    EXPECT_EQ(readSysfsSerialNumber("/sys/class/tamsa", "tsync2"), "0X5EED");
    EXPECT_EQ(readSysfsUnsigned("/sys/class/tamsa", "tsync2", "device/subsystem_device"), 0x1ffu);
    EXPECT_EQ(catchFailure([] { readSysfsUnsigned("/sys/class/tamsa", "nodevice", "device/device"); }).code, -52006);
    EXPECT_EQ(readPciRevision("/sys/class/tamsa", "tsync0"), 3u);
    EXPECT_EQ(readPciRevision("/sys/class/tamsa", "tsync1"), 0u);
    EXPECT_EQ(catchFailure([] { readPciRevision("/sys/class/tamsa", "dangling"); }).code, -52006);
    EXPECT_EQ(computePciSlotPath("/sys/class/tamsa", "tsync1"), "0000:00:e4:00:69");
    const RaisedFailure unresolved = catchFailure([] { computePciSlotPath("/sys/class/tamsa", "dangling"); });
    EXPECT_EQ(unresolved.code, -52006);
    EXPECT_EQ(unresolved.errorConstant, "qxkoreerr_resourceNotFound");
    // Another class directory: the PCI tree itself.
    EXPECT_EQ(readSysfsUnsigned("/sys/class/simdevices/pci0000:00/0000:00:1c.0", "0000:02:00.0", "device"), 0x5b51u);
}

namespace fs = std::filesystem;

// A class directory in a temporary folder with two whole 410s: tsync0, whose
// files the cases change, and tsync1 beside it.
class CaughtMidway {
public:
    CaughtMidway()
    {
        board("tsync0", "pci0000:00/0000:00:1c.0/0000:02:00.0", "0x1A2B\n", "0x5b51\n",
              std::string("\xcd\xab\x51\x5b\x06\x00\x10\x00\x03\x00\x00\xff\x00\x00\x00\x00", 16));
        board("tsync1", "pci0000:00/0000:00:1c.4/0000:03:00.0", "0xC0FFEE\n", "23378\n",
              std::string("\xcd\xab\x52\x5b\x06\x00\x10\x00\x01", 9));
    }

    std::string classDirectory() const { return (folder_.path() / "class").string(); }
    fs::path file(const char* board, const char* name) const { return folder_.path() / "class" / board / name; }

    static void write(const fs::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

private:
    void board(const char* name, const char* pciPath, const std::string& serial, const std::string& deviceId,
               const std::string& config)
    {
        const fs::path device = folder_.path() / "devices" / pciPath;
        const fs::path entry = folder_.path() / "class" / name;
        fs::create_directories(device);
        fs::create_directories(entry);
        write(device / "vendor", "0xabcd\n");
        write(device / "device", deviceId);
        write(device / "subsystem_vendor", "0xabcd\n");
        write(device / "subsystem_device", "0x0012\n");
        write(device / "config", config);
        write(entry / "serial_number", serial);
        fs::create_directory_symlink(device, entry / "device");
    }

    configtest::TempDir folder_;
};

// The two boards as their files say.
const Board whole0{"1A2B", 2, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 3, "0000:00:e0:00",
                   "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00"};
const Board whole1{"C0FFEE", 3, 0, 0, 0xabcd, 0x5b52, 0xabcd, 0x12, 1, "0000:00:e4:00",
                   "PCI:VEN_abcd&DEV_5b52&SUBSYS_abcd0012&REV_01/0000:00:e4:00"};

// A board caught as it comes or goes: a file of it gone, or not yet what a
// whole board shows. It stays current, but its token and every property
// read fail as the file did, which leaves it out of the merge's pass; the
// walk goes on to the board beside it. A board whose device id cannot be
// read is not known for a 410 and is passed over. Both whole boards read
// as their files say.
TEST(Qx410DeviceIterator, ABoardAFileOfWhichCannotBeReadWholeFailsEveryRead)
{
    enum Outcome { kWhole, kUnreadable, kPassedOver };
    const struct {
        const char* file;
        std::optional<std::string> content;  // none: the file is gone
        Outcome outcome;
        int32_t code;
    } cases[] = {
        {"serial_number", "0x1A2B\n", kWhole, 0},
        {"serial_number", std::nullopt, kUnreadable, -52006},
        {"serial_number", "", kUnreadable, -52006},
        {"serial_number", "\n0x1A2B\n", kUnreadable, -52006},
        {"serial_number", "0x\n", kUnreadable, -52006},
        {"device/vendor", std::nullopt, kUnreadable, -52006},
        {"device/vendor", "", kUnreadable, -52006},
        {"device/subsystem_vendor", std::nullopt, kUnreadable, -52006},
        {"device/subsystem_device", std::nullopt, kUnreadable, -52006},
        {"device/subsystem_device", "0x00zz\n", kUnreadable, -52006},
        {"device/config", std::nullopt, kUnreadable, -52006},
        {"device/config", std::string("\xcd\xab\x51\x5b\x06\x00\x10\x00", 8), kUnreadable, -52006},
        // The shortest configuration space that holds the revision.
        {"device/config", std::string("\xcd\xab\x51\x5b\x06\x00\x10\x00\x03", 9), kWhole, 0},
        {"device/device", std::nullopt, kPassedOver, 0},
        {"device/device", "", kPassedOver, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.content ? " holding \"" + *c.content + "\"" : " gone"));
        CaughtMidway sysfs;
        const fs::path changed = sysfs.file("tsync0", c.file);
        if (c.content) {
            CaughtMidway::write(changed, *c.content);
        } else {
            ASSERT_TRUE(fs::remove(changed));
        }

        Qx410DeviceIterator it(sysfs.classDirectory());
        std::map<std::string, Board> found;
        for (; !it.atEnd(); it.next()) {
            const std::string entry = it.getDeviceMatchingToken();
            EXPECT_EQ(it.getInterfacePath(), "/dev/" + entry);
            if (entry != "tsync0" || c.outcome == kWhole) {
                found.emplace(entry, readBoard(it));
                continue;
            }
            ASSERT_EQ(c.outcome, kUnreadable) << "a board passed over is never current";
            found.emplace(entry, Board{});
            EXPECT_EQ(catchFailure([&] { it.getPersistentToken(); }).code, c.code);
            std::string text = "kept";
            EXPECT_EQ(catchFailure([&] { it.getDeviceStringProperty("serialNumber", text); }).code, c.code);
            EXPECT_EQ(catchFailure([&] { it.getBusStringProperty("pciSlotPath", text); }).code, c.code);
            EXPECT_EQ(text, "kept");
            for (const char* name : {"pciBusNumber", "pciVendorID", "pciDeviceID", "pciSubsystemVendorID",
                                     "pciSubsystemID", "pciRevision", "pcieLinkWidth"}) {
                uint32_t number = 9;
                EXPECT_EQ(catchFailure([&] { it.getBusU32Property(name, number); }).code, c.code) << name;
                EXPECT_EQ(catchFailure([&] { it.getDeviceU32Property(name, number); }).code, c.code) << name;
                EXPECT_EQ(number, 9u) << name;
            }
        }
        std::map<std::string, Board> expected = {{"tsync1", whole1}};
        if (c.outcome != kPassedOver) {
            expected.emplace("tsync0", c.outcome == kWhole ? whole0 : Board{});
        }
        EXPECT_EQ(found, expected);
    }
}

// The board the walk meets first caught midway: the whole one after it
// reads whole, nothing of the first board's failure carried over to it.
TEST(Qx410DeviceIterator, AWholeBoardAfterOneCaughtMidwayReadsWhole)
{
    const std::map<std::string, Board> whole = {{"tsync0", whole0}, {"tsync1", whole1}};
    CaughtMidway sysfs;
    std::string first;
    {
        Qx410DeviceIterator it(sysfs.classDirectory());
        ASSERT_FALSE(it.atEnd());
        first = it.getDeviceMatchingToken();
    }
    ASSERT_TRUE(fs::remove(sysfs.file(first.c_str(), "serial_number")));

    Qx410DeviceIterator it(sysfs.classDirectory());
    ASSERT_FALSE(it.atEnd());
    ASSERT_EQ(it.getDeviceMatchingToken(), first);
    EXPECT_EQ(catchFailure([&] { it.getPersistentToken(); }).code, -52006);
    it.next();
    ASSERT_FALSE(it.atEnd());
    const std::string second = it.getDeviceMatchingToken();
    ASSERT_NE(second, first);
    EXPECT_EQ(readBoard(it), whole.at(second));
    it.next();
    EXPECT_TRUE(it.atEnd());
}

// A file that is there but cannot be read fails with the read's code, and
// one that is gone or not what a whole board shows names the file.
TEST(Qx410DeviceIterator, AFileThatCannotBeReadOrIsNotWholeSaysWhy)
{
    using tamsacfx::readPciRevision;
    using tamsacfx::readSysfsSerialNumber;
    using tamsacfx::readSysfsUnsigned;
    CaughtMidway sysfs;
    const std::string classDirectory = sysfs.classDirectory();
    for (const char* name : {"serial_number", "device/config"}) {
        const fs::path file = sysfs.file("tsync0", name);
        ASSERT_TRUE(fs::remove(file));
        fs::create_directory(file);
    }
    EXPECT_EQ(catchFailure([&] { readSysfsSerialNumber(classDirectory, "tsync0"); }).code, -52024);
    EXPECT_EQ(catchFailure([&] { readPciRevision(classDirectory, "tsync0"); }).code, -52024);

    const fs::path vendor = sysfs.file("tsync0", "device/vendor");
    const fs::path subsystem = sysfs.file("tsync0", "device/subsystem_vendor");
    CaughtMidway::write(vendor, "abcd\n");
    ASSERT_TRUE(fs::remove(subsystem));
    const struct {
        const char* file;
        fs::path path;
    } named[] = {{"device/vendor", vendor}, {"device/subsystem_vendor", subsystem}};
    for (const auto& n : named) {
        const RaisedFailure failure = catchFailure([&] { readSysfsUnsigned(classDirectory, "tsync0", n.file); });
        EXPECT_EQ(failure.code, -52006) << n.file;
        EXPECT_EQ(failure.errorConstant, "qxkoreerr_resourceNotFound") << n.file;
        EXPECT_NE(failure.detail.find("\"path\":\"" + n.path.string() + "\""), std::string::npos) << failure.detail;
    }
}

// Gives a reader that waits at a FIFO its end of file, once the walk has
// had far longer than it needs: a walk that opened the FIFO as a file would
// otherwise wait for good. Tells whether it had to.
class FifoUnblocker {
public:
    explicit FifoUnblocker(const fs::path& fifo)
        : thread_([this, fifo] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!stopped_.wait_for(lock, std::chrono::seconds(20), [this] { return stop_; })) {
                  // Opens only where a reader waits at the other end.
                  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      unblocked_ = true;
                      close(fd);
                  }
              }
          })
    {
    }
    ~FifoUnblocker() { stop(); }
    bool stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return unblocked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> unblocked_{false};
    std::thread thread_;
};

// What holds a board's file may be anything another program put there: a
// FIFO, whose open would wait for a writer and whose read for its line; a
// socket; a file with no end in sight, or a line longer than a page. None
// is waited for, and no more than a page of a file is read: the board is
// left out, its reads failing as a file that cannot be read (-52024) or is
// not what a whole board shows (-52006), and the walk goes on to the next.
TEST(Qx410DeviceIterator, ABoardFileThatWouldBlockOrRunsPastAPageLeavesTheBoardOut)
{
    const std::string page(4096, '1');
    enum Kind { kFifo, kSocket, kText };
    const struct {
        const char* file;
        Kind kind;
        std::string content;
        int32_t code;
    } cases[] = {
        {"serial_number", kFifo, "", -52024},
        {"device/vendor", kFifo, "", -52024},
        {"device/config", kFifo, "", -52024},
        {"serial_number", kSocket, "", -52024},
        {"device/subsystem_device", kSocket, "", -52024},
        {"serial_number", kText, "0x" + page + "\n", -52006},
        {"serial_number", kText, "0x1A2B\n" + page, -52006},
        {"device/vendor", kText, "0xabcd\n" + page, -52006},
        {"device/config", kText, std::string("\xcd\xab\x51\x5b\x06\x00\x10\x00\x03", 9) + page, -52006},
    };
    const Board whole1{"C0FFEE", 3, 0, 0, 0xabcd, 0x5b52, 0xabcd, 0x12, 1, "0000:00:e4:00",
                       "PCI:VEN_abcd&DEV_5b52&SUBSYS_abcd0012&REV_01/0000:00:e4:00"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.kind == kFifo     ? " a FIFO"
                                            : c.kind == kSocket ? " a socket"
                                                                : " of " + std::to_string(c.content.size()) +
                                                                      " bytes"));
        CaughtMidway sysfs;
        const fs::path changed = sysfs.file("tsync0", c.file);
        ASSERT_TRUE(fs::remove(changed));
        int socket = -1;
        std::optional<FifoUnblocker> unblocker;
        if (c.kind == kFifo) {
            ASSERT_EQ(mkfifo(changed.c_str(), 0644), 0);
            unblocker.emplace(changed);
        } else if (c.kind == kSocket) {
            socket = configtest::bindSocketAt(changed.string());
            ASSERT_GE(socket, 0);
        } else {
            CaughtMidway::write(changed, c.content);
        }

        Qx410DeviceIterator it(sysfs.classDirectory());
        std::map<std::string, Board> found;
        for (; !it.atEnd(); it.next()) {
            const std::string entry = it.getDeviceMatchingToken();
            if (entry != "tsync0") {
                found.emplace(entry, readBoard(it));
                continue;
            }
            found.emplace(entry, Board{});
            EXPECT_EQ(catchFailure([&] { it.getPersistentToken(); }).code, c.code);
            uint32_t number = 9;
            EXPECT_EQ(catchFailure([&] { it.getBusU32Property("pciRevision", number); }).code, c.code);
            EXPECT_EQ(number, 9u);
        }
        if (unblocker) {
            EXPECT_FALSE(unblocker->stop()) << "the walk waited at the FIFO";
        }
        if (socket >= 0) {
            close(socket);
        }
        const std::map<std::string, Board> expected = {{"tsync0", Board{}}, {"tsync1", whole1}};
        EXPECT_EQ(found, expected);
    }
}

TEST(Qx410DeviceIterator, AFolderThatCannotBeOpenedIsAnEmptyWalk)
{
    Qx410DeviceIterator it("/sys/class/absent");
    EXPECT_TRUE(it.atEnd());
}

TEST(NoClassDirectory, WithoutTheDriversClassTheWalkIsEmpty)
{
    Qx410DeviceIterator it(kSysfsClassDirectory);
    EXPECT_TRUE(it.atEnd());
}

}  // namespace
