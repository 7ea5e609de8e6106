// The bytes this process has read so far, as the kernel counts them
// (/proc/self/io): what a test of a bound on reading compares.
#pragma once

#include <fstream>
#include <string>

namespace testcommon {

inline long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long count = -1;
    while (io >> name >> count && name != "rchar:") {
    }
    return count;
}

}  // namespace testcommon
