#include "config/SyncFakeDeviceIterator.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/FileLockHolder.h"
#include "common/Leases.h"
#include "unit/config/LineCapture.h"
#include "unit/config/TempDir.h"
#include "unit/support/cJSONUtils/JsonTestHelpers.h"

namespace {

using tamsacfx::SyncFakeDeviceIterator;

// A configuration folder of the test's own, open to every user.
class FakeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }

    void write(const std::string& name, const std::string& content, mode_t mode = 0666)
    {
        const std::string path = dir.file(name.c_str());
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::set<std::string> tokens(SyncFakeDeviceIterator::Pass pass = SyncFakeDeviceIterator::Pass::readWrite)
    {
        SyncFakeDeviceIterator it(folder, pass);
        std::set<std::string> found;
        for (; !it.atEnd(); it.next()) {
            found.insert(it.getPersistentToken());
        }
        return found;
    }

    // How many captured lines hold the text.
    static std::size_t timesTold(const std::string& text)
    {
        const auto& lines = configtest::LineCapture::lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::string passingOver(const char* name) const
    {
        return "] passing over the simulated-device file " + dir.file(name) + ": ";
    }

    configtest::TempDir dir;
    const std::string folder = dir.path().string();
};

// Each property is a member of the one object a file holds: a file whose
// text is not JSON, is JSON but no object, or is larger than any device's
// could be, is passed over with a line naming it, as is one that another
// process holds a write lease on, which any open breaks; none is read past
// 64 KiB. The walk goes on.
TEST_F(FakeFolder, WhatHoldsNoObjectOfAtMost64KiBIsPassedOverWithALine)
{
    const struct {
        const char* name;
        std::string content;
        const char* why;
    } bad[] = {
        {"cut.fake", "{\"serialNumber\":", "its text is not JSON"},
        {"empty.fake", "", "its text is not JSON"},
        {"list.fake", "[1, 2]", "its text is JSON but no object"},
        {"emptylist.fake", "[]", "its text is JSON but no object"},
        {"number.fake", "1", "its text is JSON but no object"},
        {"null.fake", "null", "its text is JSON but no object"},
        {"text.fake", "\"serialNumber\"", "its text is JSON but no object"},
        {"large.fake", "{" + std::string(64 * 1024, ' ') + "}", "it holds more than 65536 bytes"},
    };
    for (const auto& b : bad) {
        write(b.name, b.content);
    }
    write("sparse.fake", "");
    ASSERT_EQ(truncate(dir.file("sparse.fake").c_str(), off_t{63} * 1024 * 1024), 0);
    write("leased.fake", R"({"serialNumber":"03"})");
    filelockholder::WriteLeaseHolder lease(dir.file("leased.fake").c_str(), 0);
    ASSERT_TRUE(lease.holding());
    write("good.fake", R"({"serialNumber":"01"})");
    write("full.fake", "{" + std::string(64 * 1024 - 2, ' ') + "}");

    configtest::LineCapture capture;
    EXPECT_EQ(tokens(), (std::set<std::string>{"FAKE:TAMSA:good", "FAKE:TAMSA:full"}));
    const auto told = [&](const std::string& name, const std::string& why) {
        const std::string line = "] passing over the simulated-device file " + dir.file(name.c_str()) + ": " + why;
        const auto& lines = configtest::LineCapture::lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(line) != std::string::npos; }) == 1;
    };
    for (const auto& b : bad) {
        EXPECT_TRUE(told(b.name, b.why)) << b.name;
    }
    EXPECT_TRUE(told("sparse.fake", "it holds more than 65536 bytes"));
    EXPECT_TRUE(told("leased.fake", "another process holds a lease on it"));
    EXPECT_EQ(configtest::LineCapture::lines().size(), std::size(bad) + 2)
        << testing::PrintToString(configtest::LineCapture::lines());
}

TEST_F(FakeFolder, MembersAreFoundWithoutRegardToCaseInBothGroups)
{
    write("dev.fake", R"({"SerialNUMBER":"00C0FFEE","PCIBUSNUMBER":3,"pciRevision":-1,"pciDeviceID":"x"})");
    SyncFakeDeviceIterator it(folder);
    ASSERT_FALSE(it.atEnd());
    std::string serial;
    it.getDeviceStringProperty("serialNumber", serial);
    EXPECT_EQ(serial, "00C0FFEE");
    it.getBusStringProperty("serialnumber", serial);
    EXPECT_EQ(serial, "00C0FFEE");
    uint32_t number = 0;
    it.getBusU32Property("pciBusNumber", number);
    EXPECT_EQ(number, 3u);
    it.getDeviceU32Property("PciBusNumber", number);
    EXPECT_EQ(number, 3u);

    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("pciDeviceNumber", number); }).code, -52006);
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("pciDeviceID", number); }).code, -52004);
    EXPECT_EQ(catchFailure([&] { it.getBusStringProperty("pciBusNumber", serial); }).code, -52004);
}

// A file this process may not write is no device of a pass that may write
// the configuration file, and is passed over with a line; a pass that may
// only read it serves every file it may read. Root may write any file: the
// walks then run in a child that is not root.
TEST_F(FakeFolder, AFileThisProcessMayNotWriteIsADeviceOfAReadOnlyPassAlone)
{
    write("writable.fake", "{}", 0666);
    write("readonly.fake", "{}", 0444);
    const auto walks = [this] {
        configtest::LineCapture capture;
        std::string joined;
        for (const auto pass : {SyncFakeDeviceIterator::Pass::readWrite, SyncFakeDeviceIterator::Pass::readOnly}) {
            for (const std::string& token : tokens(pass)) {
                joined += token + ";";
            }
            joined += "|";
        }
        return joined + std::to_string(timesTold(passingOver("readonly.fake") + "this process may not write it"));
    };
    const std::string expected = "FAKE:TAMSA:writable;|FAKE:TAMSA:readonly;FAKE:TAMSA:writable;|1";
    if (geteuid() != 0) {
        EXPECT_EQ(walks(), expected);
        return;
    }
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const std::string joined = walks();
        const bool written = ::write(channel[1], joined.data(), joined.size()) == static_cast<ssize_t>(joined.size());
        _exit(written ? 0 : 3);
    }
    close(channel[1]);
    std::string joined;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        joined.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(joined, expected);
}

// The file is read through a descriptor for reading alone, and whether
// this process may write it is judged without an open for writing: another
// process's read lease on it neither stops the walk nor is broken by it.
TEST_F(FakeFolder, AReadLeaseStopsNoReadAndIsNotBroken)
{
    write("leased.fake", R"({"serialNumber":"03"})");
    filelockholder::LeaseHolder lease(dir.file("leased.fake").c_str(), 0, true);
    ASSERT_TRUE(lease.holding());
    ASSERT_EQ(filelockholder::leaseState(dir.file("leased.fake")), "ACTIVE");
    SyncFakeDeviceIterator it(folder);
    ASSERT_FALSE(it.atEnd());
    std::string serial;
    it.getDeviceStringProperty("serialNumber", serial);
    EXPECT_EQ(serial, "03");
    EXPECT_EQ(filelockholder::leaseState(dir.file("leased.fake")), "ACTIVE");
}

// A line about a file is told once a process, and again where the file
// changes or is passed over for another reason.
TEST_F(FakeFolder, ALineAboutAFileIsToldOnceAProcessAndAgainWhereItChanges)
{
    configtest::LineCapture capture;
    write("bad.fake", "[]");
    EXPECT_TRUE(tokens().empty());
    EXPECT_TRUE(tokens().empty());
    EXPECT_EQ(timesTold(passingOver("bad.fake") + "its text is JSON but no object"), 1u);
    write("bad.fake", "[1]");
    EXPECT_TRUE(tokens().empty());
    EXPECT_TRUE(tokens().empty());
    EXPECT_EQ(timesTold(passingOver("bad.fake") + "its text is JSON but no object"), 2u);
    EXPECT_EQ(configtest::LineCapture::lines().size(), 2u) << testing::PrintToString(configtest::LineCapture::lines());
}

// However many files another user makes, a pass reads at most 4096 of
// them and 4 MiB of their bytes; the rest are passed over with one line
// that counts them.
TEST_F(FakeFolder, APassReadsABoundedNumberOfFilesAndOfBytes)
{
    const struct {
        const char* what;
        std::size_t files;
        std::size_t size;
        std::size_t read;
    } cases[] = {
        {"many small files", 4100, 2, 4096},
        // Of 65,000 bytes each, the 64th reaches the bound.
        {"many large files", 100, 65000, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir many;
        const std::string first = many.file("0.fake");
        std::ofstream(first, std::ios::binary) << "{" << std::string(c.size - 2, ' ') << "}";
        for (std::size_t i = 1; i < c.files; ++i) {
            // Names of one file, as another user may make them at no cost.
            ASSERT_EQ(link(first.c_str(), many.file((std::to_string(i) + ".fake").c_str()).c_str()), 0);
        }
        configtest::LineCapture capture;
        std::size_t devices = 0;
        for (SyncFakeDeviceIterator it(many.path().string()); !it.atEnd(); it.next()) {
            ++devices;
        }
        EXPECT_EQ(devices, c.read);
        EXPECT_EQ(timesTold("] passing over " + std::to_string(c.files - c.read) + " more simulated-device files in " +
                            many.path().string() +
                            ": a pass reads no more than 4096 of them, nor more than 4194304 bytes of them in all"),
                  1u);
        EXPECT_EQ(configtest::LineCapture::lines().size(), 1u)
            << testing::PrintToString(configtest::LineCapture::lines());
    }
}

// A link named as a device leads to its file where root or this process's
// own user made it; another user's is passed over, whatever it leads to,
// and so is one to a folder.
TEST_F(FakeFolder, ALinkIsADeviceOnlyWhereRootOrThisUserMadeItAndItLeadsToAFile)
{
    write("target.json", R"({"serialNumber":"01"})");
    const auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
        const std::string path = dir.file(name.c_str());
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
    };
    link("target.json", "roots.fake", 0);
    link("target.json", "theirs.fake", 65534);
    link(".", "folder.fake", 0);
    EXPECT_EQ(tokens(), std::set<std::string>{"FAKE:TAMSA:roots"});
}

TEST_F(FakeFolder, FilesAreReadWhenTheyBecomeCurrent)
{
    write("one.fake", R"({"serialNumber":"01"})");
    SyncFakeDeviceIterator it(folder);
    ASSERT_FALSE(it.atEnd());
    write("one.fake", R"({"serialNumber":"02"})");
    std::string serial;
    it.getDeviceStringProperty("serialNumber", serial);
    EXPECT_EQ(serial, "01");
    it.next();
    EXPECT_TRUE(it.atEnd());
}

TEST(SyncFakeDeviceIterator, AFolderThatCannotBeOpenedIsAnEmptyWalk)
{
    SyncFakeDeviceIterator it("/nonexistent/tamsa");
    EXPECT_TRUE(it.atEnd());
    SyncFakeDeviceIterator none("");
    EXPECT_TRUE(none.atEnd());
}

}  // namespace
