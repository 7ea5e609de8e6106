// The device-selection file against a serial number, on files in a
// temporary folder.
#include "factory/DeviceSelectionFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "unit/config/LineCapture.h"
#include "unit/config/TempDir.h"

namespace {

class SelectionFile : public testing::Test {
protected:
    std::string write(const std::string& content) {
        const std::string path = folder.file("syncConfig.txt");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    configtest::TempDir folder;
};

TEST_F(SelectionFile, TheNumbersAreComparedNotTheTexts) {
    struct Case {
        const char* serial;
        const char* content;
        bool selects;
    };
    const Case cases[] = {
        {"1A2B", "0x1a2b\n", true},
        {"1A2B", "1a2b", true},
        {"0X1A2B", "  +1A2B", true},
        {"001A2B", "0x1A2B trailing text", true},
        {"1A2B", "0x1a2c\n", false},
        {"1A2B", "-1A2B\n", false},
        // Parsing stops at the first character that is no hexadecimal digit.
        {"1A2BZZ", "1a2b", true},
        {"7FFFFFFFFFFFFFFF", "0x7fffffffffffffff\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tamsa::selectsSerialNumber(c.serial, write(c.content).c_str()), c.selects)
            << c.serial << " against " << c.content;
    }
}

TEST_F(SelectionFile, AFileThatDoesNotOpenSelectsNothingWhateverTheSerialNumber) {
    for (const char* serial : {"1A2B", "", "not hexadecimal"}) {
        EXPECT_FALSE(tamsa::selectsSerialNumber(serial, folder.file("absent.txt").c_str())) << serial;
    }
    // A folder opens but cannot be read.
    EXPECT_FALSE(tamsa::selectsSerialNumber("1A2B", folder.path().c_str()));
}

// Root's file, which every other user may read but not write, selects
// the card for them as for root.
TEST_F(SelectionFile, RootsFileThatOthersMayOnlyReadSelectsForThemToo) {
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string path = write("0x1a2b\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const pid_t child = fork();
    if (child == 0) {
        const bool became = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
        _exit(!became ? 3 : tamsa::selectsSerialNumber("1A2B", path.c_str()) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "3: setuid failed, 4: not selected; " << status;
}

// Whatever another user puts at the file's name selects nothing, with a
// line naming the file, and never hangs or reads without end: a text
// without a number, or with one beyond 64 bits, more than 4 KiB, a FIFO no
// one writes, a device, and a link of another user's. Nor is a serial
// number that is no such number selected.
TEST_F(SelectionFile, WhatHoldsNoSelectionSelectsNothingWithALine) {
    const std::string path = folder.file("syncConfig.txt");
    const auto link = [&](const char* target, uid_t owner) {
        return [=] {
            ASSERT_EQ(symlink(target, path.c_str()), 0);
            ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
        };
    };
    const struct {
        const char* what;
        std::function<void()> make;
        const char* serial;
        const char* why;  // empty: the door's own line
    } cases[] = {
        {"an empty file", [&] { write(""); }, "1A2B", "it holds no hexadecimal number of 64 bits"},
        {"a line feed", [&] { write("\n"); }, "1A2B", "it holds no hexadecimal number of 64 bits"},
        {"no hexadecimal digit", [&] { write("zz"); }, "1A2B", "it holds no hexadecimal number of 64 bits"},
        {"a number beyond 64 bits", [&] { write("0x10000000000000000"); }, "1A2B",
         "it holds no hexadecimal number of 64 bits"},
        {"more than 4 KiB", [&] { write("0x1a2b" + std::string(4096, '\n')); }, "1A2B",
         "it holds more than 4096 bytes"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, "1A2B", "it is not a regular file"},
        {"root's link to a device", link("/dev/zero", 0), "1A2B", "it is not a regular file"},
        {"another user's link", link("/dev/zero", 65534), "1A2B", ""},
        {"an empty serial number", [&] { write("0x1a2b\n"); }, "",
         "the card's serial number is no hexadecimal number of 64 bits"},
        {"a serial number beyond 64 bits", [&] { write("1"); }, "10000000000000000",
         "the card's serial number is no hexadecimal number of 64 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        c.make();
        configtest::LineCapture capture;
        EXPECT_FALSE(tamsa::selectsSerialNumber(c.serial, path.c_str()));
        const std::string told = std::string(*c.why == '\0' ? "] not opening " : "] the selection file ") + path +
                                 (*c.why == '\0' ? ": it leads through a link of user 65534"
                                                  : " selects no timing card: " + std::string(c.why));
        const auto& lines = configtest::LineCapture::lines();
        EXPECT_TRUE(lines.size() == 1 && lines[0].find(told) != std::string::npos) << testing::PrintToString(lines);
    }
}

}  // namespace
