#include "factory/DeviceSelectionFile.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "config/FolderFile.h"
#include "support/qxsdbg.h"

namespace tamsa {

namespace {

// One number and a line feed, with room for blanks around it.
constexpr std::size_t kMostBytes = 4096;

void selectsNothing(const char* path, const char* why) {
    QXSDBG_PRINT(0x1000, "the selection file %s selects no timing card: %s", path, why);
}

// The text as strtoll reads it in base 16; false where it holds no digit
// or a number beyond 64 bits.
bool readNumber(const std::string& text, long long& value) {
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 16);
    const bool read = end != text.c_str() && errno != ERANGE;
    errno = saved;
    return read;
}

}  // namespace

bool selectsSerialNumber(const std::string& serialNumber, const char* path) {
    std::string content;
    std::string why;
    if (!qxjsonconfig::FolderFile::readInput(path, qxjsonconfig::FolderFile::Access::readOnly, kMostBytes, content,
                                             why)) {
        if (!why.empty()) {
            selectsNothing(path, why.c_str());
        }
        return false;
    }
    long long selected = 0;
    if (!readNumber(content, selected)) {
        selectsNothing(path, "it holds no hexadecimal number of 64 bits");
        return false;
    }
    long long wanted = 0;
    if (!readNumber(serialNumber, wanted)) {
        selectsNothing(path, "the card's serial number is no hexadecimal number of 64 bits");
        return false;
    }
    return selected == wanted;
}

}  // namespace tamsa
