// The device-selection file against a serial number, on files in a
// temporary folder.
#include "factory/DeviceSelectionFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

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

TEST_F(SelectionFile, TextsWithoutANumberThrowStandardExceptions) {
    EXPECT_THROW(tamsa::selectsSerialNumber("1A2B", write("").c_str()), std::invalid_argument);
    EXPECT_THROW(tamsa::selectsSerialNumber("1A2B", write("\n").c_str()), std::invalid_argument);
    EXPECT_THROW(tamsa::selectsSerialNumber("", write("0x1a2b\n").c_str()), std::invalid_argument);
    EXPECT_THROW(tamsa::selectsSerialNumber("1A2B", write("0x10000000000000000").c_str()), std::out_of_range);
    EXPECT_THROW(tamsa::selectsSerialNumber("10000000000000000", write("1").c_str()), std::out_of_range);
}

}  // namespace
