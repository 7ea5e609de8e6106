#include "factory/DeviceSelectionFile.h"

#include <cstdio>
#include <memory>

namespace tamsa {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The whole content; false when the file cannot be opened or read.
bool readWhole(const char* path, std::string& content) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
    if (!file) {
        return false;
    }
    char buffer[512];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        content.append(buffer, count);
    }
    return std::ferror(file.get()) == 0;
}

}  // namespace

bool selectsSerialNumber(const std::string& serialNumber, const char* path) {
    std::string content;
    if (!readWhole(path, content)) {
        return false;
    }
    const long long wanted = std::stoll(serialNumber, nullptr, 16);
    return std::stoll(content, nullptr, 16) == wanted;
}

}  // namespace tamsa
