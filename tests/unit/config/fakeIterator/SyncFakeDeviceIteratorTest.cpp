#include "config/SyncFakeDeviceIterator.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/FileLockHolder.h"
#include "common/Leases.h"
#include "config/FolderFile.h"
#include "unit/config/LineCapture.h"
#include "unit/config/TempDir.h"
#include "unit/support/cJSONUtils/JsonTestHelpers.h"

namespace {

using tamsacfx::SyncFakeDeviceIterator;

using qxjsonconfig::kUnknownMaker;

// The end of the line that counts the names beyond a pass's bounds.
const std::string kBounds = "a pass reads no more than 4096 files and 4194304 bytes of root's and this process's "
                            "user's, 1024 and 1048576 of each other user's and of hard links that others may have "
                            "made, and 8192 and 8388608 of all of those together";
// How that line names the names of several of a file in a folder others
// may write.
const std::string kHardLinks = "hard links that others may have made";

// How many captured lines hold the text.
std::size_t timesTold(const std::string& text)
{
    const auto& lines = configtest::LineCapture::lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// How many captured lines tell that many files of the folder passed
// over for the reason.
std::size_t timesToldPassedOver(std::size_t count, const std::string& folder, const std::string& why)
{
    return timesTold("] passing over " + std::to_string(count) + " simulated-device files in " + folder + ": " +
                     why + " (");
}

// What the action gives, run in a child process as the user with the
// groups (the first its own), after the child's own preparation; a text
// that says so where the child failed.
std::string asUser(uid_t user, const std::vector<gid_t>& groups, const std::function<std::string()>& action,
                   const std::function<bool()>& prepare = {})
{
    int channel[2];
    if (pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child < 0) {
        return "no child";
    }
    if (child == 0) {
        close(channel[0]);
        if ((prepare && !prepare()) || setgroups(groups.size(), groups.data()) != 0 || setgid(groups.front()) != 0 ||
            setuid(user) != 0) {
            _exit(2);
        }
        const std::string joined = action();
        const bool written = ::write(channel[1], joined.data(), joined.size()) == static_cast<ssize_t>(joined.size());
        _exit(written ? 0 : 3);
    }
    close(channel[1]);
    std::string joined;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        joined.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child failed: " + std::to_string(status);
    }
    return joined;
}

// The same as user 65534, who is neither root nor the owner of any file
// the tests make.
std::string asNobody(const std::function<std::string()>& action)
{
    return asUser(65534, {65534}, action);
}

// A file of the owner's, with the content and the mode.
void makeFile(const std::string& path, const std::string& content, uid_t owner, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The names of the folder in the order its listing gives them.
std::vector<std::string> listed(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// Where the name stands in the listing of the folder; the count of names
// where it is not there.
std::size_t listedAt(const std::string& folder, const std::string& name)
{
    const std::vector<std::string> names = listed(folder);
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A folder whose listing gives the newest names first, as tmpfs does, so
// that a case can put names before others; of the test's own.
std::filesystem::path newestFirst()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

// Each device of a walk, by token, with who made its file's name.
std::map<std::string, std::optional<uid_t>> makers(const std::string& folder,
                                                   SyncFakeDeviceIterator::Pass pass = SyncFakeDeviceIterator::Pass::readWrite)
{
    std::map<std::string, std::optional<uid_t>> found;
    for (SyncFakeDeviceIterator it(folder, pass); !it.atEnd(); it.next()) {
        found[it.getPersistentToken()] = it.getFileOwner();
    }
    return found;
}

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

    std::string passingOver(const char* name) const
    {
        return "] passing over the simulated-device file " + dir.file(name) + ": ";
    }

    configtest::TempDir dir;
    const std::string folder = dir.path().string();
};

// Each property is a member of the one object a file holds: a file whose
// text is not JSON, is JSON but no object, or is larger than any device's
// could be, is passed over, as is one that another process holds a write
// lease on, which any open breaks; none is read past 64 KiB. The walk goes
// on. The files passed over for one reason are told in one line that
// counts them; a file alone in its reason is named.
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
    EXPECT_EQ(timesToldPassedOver(2, folder, "its text is not JSON"), 1u);
    EXPECT_EQ(timesToldPassedOver(5, folder, "its text is JSON but no object"), 1u);
    EXPECT_EQ(timesToldPassedOver(2, folder, "it holds more than 65536 bytes"), 1u);
    EXPECT_EQ(timesTold(passingOver("leased.fake") + "another process holds a lease on it"), 1u);
    EXPECT_EQ(configtest::LineCapture::lines().size(), 4u) << testing::PrintToString(configtest::LineCapture::lines());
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
    EXPECT_EQ(geteuid() != 0 ? walks() : asNobody(walks),
              "FAKE:TAMSA:writable;|FAKE:TAMSA:readonly;FAKE:TAMSA:writable;|1");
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

// The bound of root's and this process's user's files: 4096 names, and
// 4 MiB read. Every name taken counts all it read; one that reads on past
// what it told of its size counts all it may read. The rest are passed over
// with one line that counts them by owner.
TEST_F(FakeFolder, APassReadsABoundedNumberOfFilesAndOfBytes)
{
    const std::string growing = "/proc/kallsyms";
    std::string content;
    ASSERT_EQ(qxjsonconfig::FolderFile::readWhole(qxjsonconfig::FolderFile(growing, qxjsonconfig::FolderFile::Access::readOnly).fd(),
                                                  content, 64 * 1024),
              EFBIG)
        << growing << " tells no size and reads on";
    const struct {
        const char* what;
        std::size_t names;
        std::string content;  // none: each name a link to a file that reads on
        std::size_t taken;
    } cases[] = {
        {"many small files", 4100, "{}", 4096},
        // Of 65,000 bytes each, the 64th reaches the bound.
        {"many large files", 100, "{" + std::string(65000 - 2, ' ') + "}", 64},
        // Each counts 64 KiB and a byte: the 63rd reaches the bound.
        {"files caught growing", 100, "", 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir many;
        const std::string first = many.file("0.fake");
        if (c.content.empty()) {
            ASSERT_EQ(symlink(growing.c_str(), first.c_str()), 0);
        } else {
            std::ofstream(first, std::ios::binary) << c.content;
        }
        for (std::size_t i = 1; i < c.names; ++i) {
            // Names of one file, as another user may make them at no cost.
            const std::string name = many.file((std::to_string(i) + ".fake").c_str());
            ASSERT_EQ(c.content.empty() ? symlink(growing.c_str(), name.c_str()) : link(first.c_str(), name.c_str()), 0);
        }
        configtest::LineCapture capture;
        std::size_t devices = 0;
        for (SyncFakeDeviceIterator it(many.path().string()); !it.atEnd(); it.next()) {
            ++devices;
        }
        EXPECT_EQ(devices, c.content.empty() ? 0 : c.taken);
        const std::size_t beyond = c.names - c.taken;
        EXPECT_EQ(timesTold("] passing over " + std::to_string(beyond) + " more simulated-device files in " +
                            many.path().string() + " (user " + std::to_string(geteuid()) + ": " +
                            std::to_string(beyond) + "): " + kBounds),
                  1u);
        if (c.content.empty()) {
            EXPECT_EQ(timesToldPassedOver(c.taken, many.path().string(), "it holds more than 65536 bytes"), 1u);
        }
        EXPECT_EQ(configtest::LineCapture::lines().size(), c.content.empty() ? 2u : 1u)
            << testing::PrintToString(configtest::LineCapture::lines());
    }
}

// Another user's names, in any number, made after root's own files, so
// that a folder that lists the newest first (tmpfs) shows them first:
// root's files are read all the same. The other user's names count against
// a bound of their own, 1024 names and 1 MiB read; every name taken counts,
// a link refused as much as a file read, and the rest cost a stat each: one
// line counts them and says whose they are, and one tells those refused
// for one reason.
TEST_F(FakeFolder, AnotherUsersNamesNeverCostRootsOwnFiles)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files are made by root";
    }
    constexpr uid_t kUser = 1000;
    const std::string linkRefused = "it leads through a link of user 1000, who is neither root nor this process's user";
    const struct {
        const char* what;
        std::size_t names;
        std::string content;  // of the one file they name; none: each a link of the user's
        std::size_t taken;
    } cases[] = {
        {"4,100 complete files", 4100, R"({"serialNumber":"U1"})", 1024},
        // Of 65,000 bytes each, the 16th reaches the bound of 1 MiB.
        {"100 files of 65,000 bytes", 100, "{" + std::string(65000 - 2, ' ') + "}", 16},
        {"5,000 links", 5000, "", 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir shared(newestFirst());
        const std::set<std::string> roots{"FAKE:TAMSA:root1", "FAKE:TAMSA:root2", "FAKE:TAMSA:root3"};
        for (const char* name : {"root1.fake", "root2.fake", "root3.fake", "target.json"}) {
            std::ofstream(shared.file(name)) << R"({"serialNumber":"R1"})";
        }
        const std::string first = shared.file("u0.fake");
        if (c.content.empty()) {
            ASSERT_EQ(symlink("target.json", first.c_str()), 0);
        } else {
            std::ofstream(first, std::ios::binary) << c.content;
        }
        ASSERT_EQ(lchown(first.c_str(), kUser, kUser), 0);
        for (std::size_t i = 1; i < c.names; ++i) {
            const std::string name = shared.file((std::string("u") + std::to_string(i) + ".fake").c_str());
            if (c.content.empty()) {
                ASSERT_EQ(symlink("target.json", name.c_str()), 0);
                ASSERT_EQ(lchown(name.c_str(), kUser, kUser), 0);
            } else {
                ASSERT_EQ(link(first.c_str(), name.c_str()), 0);
            }
        }

        configtest::LineCapture capture;
        std::set<std::string> found;
        for (SyncFakeDeviceIterator it(shared.path().string()); !it.atEnd(); it.next()) {
            found.insert(it.getPersistentToken());
        }
        std::set<std::string> rootsFound;
        std::set_intersection(found.begin(), found.end(), roots.begin(), roots.end(),
                              std::inserter(rootsFound, rootsFound.end()));
        EXPECT_EQ(rootsFound, roots);
        EXPECT_EQ(found.size(), roots.size() + (c.content.empty() ? 0 : c.taken));
        const std::size_t beyond = c.names - c.taken;
        EXPECT_EQ(timesTold("] passing over " + std::to_string(beyond) + " more simulated-device files in " +
                            shared.path().string() + " (user 1000: " + std::to_string(beyond) + "): " + kBounds),
                  1u);
        if (c.content.empty()) {
            EXPECT_EQ(timesToldPassedOver(c.taken, shared.path().string(), linkRefused), 1u);
        }
        EXPECT_EQ(configtest::LineCapture::lines().size(), c.content.empty() ? 2u : 1u)
            << testing::PrintToString(configtest::LineCapture::lines());
    }
}

// A third user's walk beside 4,200 names of user 1000's, which it may not
// write or not even read: the files passed over for one reason are told in
// one line that counts them, the names beyond the bound in another, and a
// second walk over the same tells nothing.
TEST_F(FakeFolder, AThirdUsersWalkTellsALineForEachReasonNotForEachFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files are made by root";
    }
    const struct {
        mode_t mode;
        const char* why;
    } cases[] = {
        {0644, "this process may not write it"},
        {0200, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        configtest::TempDir third;
        ASSERT_EQ(chmod(third.path().c_str(), 0755), 0);
        const std::string first = third.file("0.fake");
        std::ofstream(first) << R"({"serialNumber":"U1"})";
        ASSERT_EQ(chown(first.c_str(), 1000, 1000), 0);
        ASSERT_EQ(chmod(first.c_str(), c.mode), 0);
        for (int i = 1; i < 4200; ++i) {
            ASSERT_EQ(link(first.c_str(), third.file((std::to_string(i) + ".fake").c_str()).c_str()), 0);
        }
        const std::string path = third.path().string();
        const std::string told = asNobody([&] {
            std::string joined;
            for (int walk = 0; walk < 2; ++walk) {
                configtest::LineCapture capture;
                std::size_t devices = 0;
                for (SyncFakeDeviceIterator it(path); !it.atEnd(); it.next()) {
                    ++devices;
                }
                joined += std::to_string(devices) + " " + std::to_string(timesToldPassedOver(1024, path, c.why)) + " " +
                          std::to_string(timesTold("] passing over 3176 more simulated-device files in " + path +
                                                   " (user 1000: 3176): " + kBounds)) +
                          " " + std::to_string(configtest::LineCapture::lines().size()) + ";";
            }
            return joined;
        });
        EXPECT_EQ(told, "0 1 1 2;0 0 0 0;");
    }
}

// What the configuration stores of a file's text members is no longer
// than a device's own: a file whose serial number is longer than 64 bytes,
// however the member is spelt, is passed over.
TEST_F(FakeFolder, AFileWhoseSerialNumberIsLongerThanADevicesIsPassedOver)
{
    std::string twoByteCharacters;
    for (int i = 0; i < 33; ++i) {
        twoByteCharacters += "\\u00e9";
    }
    write("64.fake", R"({"serialNumber":")" + std::string(64, 'A') + R"(","pciBusNumber":1})");
    write("65.fake", R"({"serialNumber":")" + std::string(65, 'A') + R"("})");
    write("spelt.fake", R"({"SERIALNUMBER":")" + std::string(65000, 'A') + R"("})");
    write("escaped.fake", R"({"serialNumber":")" + twoByteCharacters + R"("})");
    configtest::LineCapture capture;
    EXPECT_EQ(tokens(), std::set<std::string>{"FAKE:TAMSA:64"});
    EXPECT_EQ(timesToldPassedOver(3, folder, "its serialNumber is longer than 64 bytes"), 1u);
    EXPECT_EQ(configtest::LineCapture::lines().size(), 1u) << testing::PrintToString(configtest::LineCapture::lines());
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

// Who made a name, as the walk tells it: the owner of a file of one name
// or of a link, whoever owns what the link leads to; but a name of a file
// of several names, in a folder that others than root and this process's
// user may write (its group or everyone, or its owner is another), may be
// anyone's, whoever owns the file.
TEST_F(FakeFolder, ANameOfAFileOfSeveralInAFolderOthersMayWriteHasNoKnownMaker)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files are made by root";
    }
    constexpr uid_t kUser = 1000;
    const struct {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        std::optional<uid_t> linksMaker;
    } cases[] = {
        {"a folder every user may write", 0, 01777, kUnknownMaker},
        {"a folder its group may write", 0, 0775, kUnknownMaker},
        {"another user's folder", kUser, 0755, kUnknownMaker},
        {"root's folder that only root may write", 0, 0755, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir folder;
        const std::string path = folder.path().string();
        makeFile(folder.file("linked.fake"), "{}", 0);
        for (const char* name : {"second.fake", "third.fake"}) {
            ASSERT_EQ(link(folder.file("linked.fake").c_str(), folder.file(name).c_str()), 0);
        }
        makeFile(folder.file("roots.fake"), "{}", 0);
        makeFile(folder.file("theirs.fake"), "{}", kUser, 0666);
        makeFile(folder.file("target.json"), "{}", kUser, 0666);
        ASSERT_EQ(symlink("target.json", folder.file("rootslink.fake").c_str()), 0);
        ASSERT_EQ(chown(path.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.folderMode), 0);

        const std::map<std::string, std::optional<uid_t>> expected{
            {"FAKE:TAMSA:linked", c.linksMaker},   {"FAKE:TAMSA:second", c.linksMaker},
            {"FAKE:TAMSA:third", c.linksMaker},    {"FAKE:TAMSA:roots", 0},
            {"FAKE:TAMSA:theirs", kUser},          {"FAKE:TAMSA:rootslink", 0},
        };
        EXPECT_EQ(makers(path), expected);
    }
}

// Names of root's file that another user may make, in a folder every user
// may write (or that root makes, where the kernel lets no one else): they
// count against the share of names of unknown maker, 1024, never against
// root's own bound. Root's other file, listed after all of them, is read,
// and the line names the rest as hard links.
TEST_F(FakeFolder, SecondNamesOfRootsFileCountAgainstAShareOfTheirOwn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the case makes a folder of root's that every user may write";
    }
    configtest::TempDir shared(newestFirst());
    const std::string path = shared.path().string();
    ASSERT_EQ(chmod(path.c_str(), 01777), 0);
    makeFile(shared.file("own.fake"), R"({"serialNumber":"R1"})", 0);
    makeFile(shared.file("sim.fake"), R"({"serialNumber":"R2"})", 0);
    for (int i = 0; i < 4200; ++i) {
        ASSERT_EQ(link(shared.file("sim.fake").c_str(), shared.file((std::string("k") + std::to_string(i) + ".fake").c_str()).c_str()),
                  0);
    }
    ASSERT_EQ(listedAt(path, "own.fake"), 4201u) << "own.fake is listed last";

    configtest::LineCapture capture;
    const std::map<std::string, std::optional<uid_t>> found = makers(path);
    EXPECT_EQ(found.count("FAKE:TAMSA:own"), 1u);
    EXPECT_EQ(found.size(), 1025u);
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const auto& f) { return f.second == kUnknownMaker; }), 1024);
    EXPECT_EQ(timesTold("] passing over 3177 more simulated-device files in " + path + " (" + kHardLinks +
                        ": 3177): " + kBounds),
              1u)
        << testing::PrintToString(configtest::LineCapture::lines());
}

// The configuration file and its pending copy hold a JSON object each, as a
// simulated device's file does: neither is a device by any name, a second
// name or root's link, nor, where the file's name is a link, by a name of
// what that link leads to. One line counts them.
TEST_F(FakeFolder, TheConfigurationFileAndItsCopyAreNoDeviceWhateverNameLeadsToThem)
{
    const struct {
        const char* what;
        bool fileIsALink;
    } cases[] = {
        {"the file itself", false},
        {"the file reached through root's link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir folder;
        const std::string path = folder.path().string();
        const std::string file = c.fileIsALink ? folder.file("stored.json") : folder.file("tamsa.config");
        std::ofstream(file) << R"({"serialNumber":"C"})";
        std::ofstream(folder.file("tamsa.config.new")) << R"({"serialNumber":"N"})";
        if (c.fileIsALink) {
            ASSERT_EQ(symlink("stored.json", folder.file("tamsa.config").c_str()), 0);
        }
        ASSERT_EQ(link(file.c_str(), folder.file("k1.fake").c_str()), 0);
        ASSERT_EQ(link(folder.file("tamsa.config.new").c_str(), folder.file("k2.fake").c_str()), 0);
        ASSERT_EQ(symlink("tamsa.config", folder.file("k3.fake").c_str()), 0);
        ASSERT_EQ(symlink("tamsa.config.new", folder.file("k4.fake").c_str()), 0);
        std::ofstream(folder.file("dev.fake")) << R"({"serialNumber":"D"})";

        configtest::LineCapture capture;
        const std::map<std::string, std::optional<uid_t>> found = makers(path);
        EXPECT_EQ(found.size(), 1u);
        EXPECT_EQ(found.count("FAKE:TAMSA:dev"), 1u);
        EXPECT_EQ(timesToldPassedOver(4, path, "it is the configuration file or its pending copy"), 1u)
            << testing::PrintToString(configtest::LineCapture::lines());
    }
}

// One user's names cost only that user's devices: 1,100 names of user
// 1000's, files of their own or hard links of one file in a folder every
// user may write, listed before user 1001's file, which is read all the
// same. The line counts the names beyond the first user's share.
TEST_F(FakeFolder, EachOtherUserHasAShareOfTheirOwn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "other users' files are made by root";
    }
    const struct {
        const char* what;
        bool links;
        std::string whose;
    } cases[] = {
        {"files of their own", false, "user 1000"},
        {"hard links of one file", true, kHardLinks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir shared(newestFirst());
        const std::string path = shared.path().string();
        ASSERT_EQ(chmod(path.c_str(), 01777), 0);
        makeFile(shared.file("w.fake"), R"({"serialNumber":"W"})", 1001, 0666);
        for (int i = 0; i < 1100; ++i) {
            const std::string name = shared.file((std::string("u") + std::to_string(i) + ".fake").c_str());
            if (c.links && i > 0) {
                ASSERT_EQ(link(shared.file("u0.fake").c_str(), name.c_str()), 0);
            } else {
                makeFile(name, R"({"serialNumber":"U"})", 1000, 0666);
            }
        }
        ASSERT_EQ(listedAt(path, "w.fake"), 1100u) << "w.fake is listed last";

        configtest::LineCapture capture;
        const std::map<std::string, std::optional<uid_t>> found = makers(path);
        EXPECT_EQ(found.count("FAKE:TAMSA:w"), 1u);
        EXPECT_EQ(found.size(), 1025u);
        EXPECT_EQ(timesTold("] passing over 76 more simulated-device files in " + path + " (" + c.whose + ": 76): " +
                            kBounds),
                  1u)
            << testing::PrintToString(configtest::LineCapture::lines());
    }
}

// Every other user's share is taken, 1,000 names of each of nine users:
// all of them together read no more than 8192, and root's file, listed
// last, is read all the same.
TEST_F(FakeFolder, AllOtherUsersTogetherHaveABoundOfTheirOwn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "other users' files are made by root";
    }
    configtest::TempDir shared(newestFirst());
    const std::string path = shared.path().string();
    makeFile(shared.file("root.fake"), R"({"serialNumber":"R"})", 0);
    for (uid_t user = 1001; user <= 1009; ++user) {
        for (int i = 0; i < 1000; ++i) {
            makeFile(shared.file((std::to_string(user) + "_" + std::to_string(i) + ".fake").c_str()),
                     R"({"serialNumber":"U"})", user, 0666);
        }
    }
    configtest::LineCapture capture;
    const std::map<std::string, std::optional<uid_t>> found = makers(path);
    EXPECT_EQ(found.count("FAKE:TAMSA:root"), 1u);
    EXPECT_EQ(found.size(), 8193u);
    EXPECT_EQ(timesTold("] passing over 808 more simulated-device files in " + path), 1u)
        << testing::PrintToString(configtest::LineCapture::lines());
    EXPECT_EQ(timesTold(kBounds), 1u);
}

// What a walk costs beside 40,000 names of another user's, listed before
// root's file: names of a kind the listing tells is no device, and names
// of one file, cost no look each, and root's file is read. Links are
// looked at up to 16,384 and files of their own up to 32,768; the rest are
// passed over unlooked at, whoever's they are, with one line. Of one file's
// names, and of links, root's file is read all the same.
TEST_F(FakeFolder, ANameCostsALookOnlyWhereTheListingTellsNeitherItsKindNorItsFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files are made by root";
    }
    constexpr int kNames = 40000;
    const struct {
        const char* what;
        std::function<int(const std::string& first, const std::string& name, int i)> make;
        bool rootsRead;
        std::string unlooked;  // the line's counts; empty: no line
    } cases[] = {
        {"FIFOs and folders",
         [](const std::string&, const std::string& name, int i) {
             return i % 2 == 0 ? mkfifo(name.c_str(), 0644) : mkdir(name.c_str(), 0755);
         },
         true, ""},
        {"hard links of one file",
         [](const std::string& first, const std::string& name, int) { return link(first.c_str(), name.c_str()); },
         true,
         ""},
        {"symbolic links",
         [](const std::string&, const std::string& name, int) { return symlink("target.json", name.c_str()); },
         true, "23615 more simulated-device files in {} without a look (0 files, 23615 links)"},
        {"files of their own",
         [](const std::string&, const std::string& name, int) {
             std::ofstream(name) << "{}";
             return 0;
         },
         false, "7233 more simulated-device files in {} without a look (7233 files, 0 links)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::TempDir shared(newestFirst());
        const std::string path = shared.path().string();
        makeFile(shared.file("root.fake"), R"({"serialNumber":"R"})", 0);
        makeFile(shared.file("target.json"), "{}", 1000, 0666);
        const std::string first = shared.file("u0.fake");
        makeFile(first, "{}", 1000, 0666);
        for (int i = 1; i < kNames; ++i) {
            const std::string name = shared.file((std::string("u") + std::to_string(i) + ".fake").c_str());
            ASSERT_EQ(c.make(first, name, i), 0) << name;
            ASSERT_EQ(lchown(name.c_str(), 1000, 1000), 0);
        }
        ASSERT_EQ(listedAt(path, "root.fake"), listed(path).size() - 1) << "root.fake is listed last";

        configtest::LineCapture capture;
        EXPECT_EQ(makers(path).count("FAKE:TAMSA:root"), c.rootsRead ? 1u : 0u);
        std::string unlooked = c.unlooked;
        if (const std::size_t at = unlooked.find("{}"); at != std::string::npos) {
            unlooked.replace(at, 2, path);
        }
        EXPECT_EQ(timesTold("without a look"), unlooked.empty() ? 0u : 1u)
            << testing::PrintToString(configtest::LineCapture::lines());
        if (!unlooked.empty()) {
            EXPECT_EQ(timesTold("] passing over " + unlooked +
                                ": a walk looks at no more than 32768 files, each once whatever its number of names, "
                                "and 16384 links"),
                      1u)
                << testing::PrintToString(configtest::LineCapture::lines());
        }
    }
}

// Root's files are root's for a process that is not root: a pass of user
// 65534 that may only read the configuration file, beside 3,000 files of
// user 1000's, serves root's files (of mode 0644) that are listed after
// 2,001 of them, even more than another user's share. Only user 1000's
// names are beyond a bound.
TEST_F(FakeFolder, RootsFilesAreNoOtherUsersForAProcessThatIsNotRoot)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the case makes files of root's and of another user's";
    }
    for (const int rootsFiles : {1, 1100}) {
        SCOPED_TRACE(std::to_string(rootsFiles) + " of root's files");
        configtest::TempDir shared(newestFirst());
        const std::string path = shared.path().string();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        const auto makeUsers = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                makeFile(shared.file((std::string("u") + std::to_string(i) + ".fake").c_str()), R"({"serialNumber":"U"})",
                         1000);
            }
        };
        makeUsers(0, 999);
        for (int i = 0; i < rootsFiles; ++i) {
            makeFile(shared.file((std::string("root") + std::to_string(i) + ".fake").c_str()), R"({"serialNumber":"R"})", 0);
        }
        makeUsers(999, 3000);
        ASSERT_EQ(listedAt(path, "root0.fake"), 2001u + static_cast<std::size_t>(rootsFiles) - 1);

        const std::string told = asNobody([&] {
            configtest::LineCapture capture;
            const std::map<std::string, std::optional<uid_t>> found = makers(path, SyncFakeDeviceIterator::Pass::readOnly);
            const auto roots = std::count_if(found.begin(), found.end(), [](const auto& f) { return f.second == 0u; });
            return std::to_string(roots) + " " + std::to_string(found.size()) + " " +
                   std::to_string(timesTold("] passing over 1976 more simulated-device files in " + path +
                                            " (user 1000: 1976): " + kBounds)) +
                   " " + std::to_string(configtest::LineCapture::lines().size());
        });
        EXPECT_EQ(told, std::to_string(rootsFiles) + " " + std::to_string(rootsFiles + 1024) + " 1 1");
    }
}

// Whether this process may write a file is the kernel's word on the file
// opened, with the process's effective ids and all its groups, the mode
// bits and the access ACL, as an open for writing would judge it: the
// same where /proc is there and where it is not.
TEST_F(FakeFolder, WhetherAFileMayBeWrittenIsJudgedOnTheFileWithoutProc)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the walks run as another user, one of them without /proc";
    }
    constexpr uint32_t kUnset = 0xffffffff;
    constexpr uid_t kWalker = 65534;
    // The owner may read and write, user 65534 as the mask lets it, the
    // group and others read.
    const auto acl = [&](uint16_t mask) {
        std::string value;
        const auto put = [&](uint32_t number, std::size_t bytes) {
            for (std::size_t i = 0; i < bytes; ++i) {
                value += static_cast<char>((number >> (8 * i)) & 0xff);
            }
        };
        put(2, 4);
        for (const auto& [tag, permissions, id] : std::vector<std::array<uint32_t, 3>>{
                 {0x01, 6, kUnset}, {0x02, 6, kWalker}, {0x04, 4, kUnset}, {0x10, mask, kUnset}, {0x20, 4, kUnset}}) {
            put(tag, 2);
            put(permissions, 2);
            put(id, 4);
        }
        return value;
    };
    write("everyone.fake", "{}", 0666);
    write("roots.fake", "{}", 0644);
    write("group.fake", "{}", 0664);
    ASSERT_EQ(chown(dir.file("group.fake").c_str(), 0, 100), 0);
    for (const auto& [name, mask] : {std::pair{"acl.fake", 6}, std::pair{"masked.fake", 4}}) {
        write(name, "{}", 0644);
        const std::string value = acl(static_cast<uint16_t>(mask));
        ASSERT_EQ(setxattr(dir.file(name).c_str(), "system.posix_acl_access", value.data(), value.size(), 0), 0)
            << std::strerror(errno);
    }
    const auto walk = [this] {
        configtest::LineCapture capture;
        std::string joined;
        for (const std::string& token : tokens()) {
            joined += token + ";";
        }
        return joined + " " + std::to_string(timesToldPassedOver(2, folder, "this process may not write it"));
    };
    const std::string expected = "FAKE:TAMSA:acl;FAKE:TAMSA:everyone;FAKE:TAMSA:group; 1";
    // In the user's groups, 100 among them.
    EXPECT_EQ(asUser(kWalker, {kWalker, 100}, walk), expected);
    EXPECT_EQ(asUser(kWalker, {kWalker, 100}, walk,
                     [] {
                         return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                umount2("/proc", MNT_DETACH) == 0 && access("/proc/self", F_OK) != 0;
                     }),
              expected)
        << "without /proc";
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
