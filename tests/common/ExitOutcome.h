// What the output of a child whose exit met calls of other threads may
// hold, whatever the load of the machine. A platform library reached after
// its clean-up, a sanitizer's report or a runtime error is a fault. A
// stand-in's report of sessions or handles still open at its clean-up is
// what the library documents for calls that outstayed the exit's second,
// and is taken only where the library's debug line says that they did.
#pragma once

#include <string>

namespace exitoutcome {

// The library's debug line where the exit's second ran out with calls of
// other threads still under way.
inline constexpr char kCallsOutstayed[] = " ms passed with calls of other threads still under way (";

// Empty where the output holds no fault; otherwise the first line found.
inline std::string faultIn(const std::string& output) {
    const bool outstayed = output.find(kCallsOutstayed) != std::string::npos;
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        end = end == std::string::npos ? output.size() : end;
        const std::string line = output.substr(begin, end - begin);
        begin = end + 1;
        const bool leftOpen = line.find(" still open when the library was cleaned up") != std::string::npos;
        for (const char* const mark : {"qxmeroapi:", "qxtdmapi:", "qxvpxi:", "qxrelocations:", "Sanitizer",
                                       "runtime error", "free()"}) {
            if (line.find(mark) != std::string::npos && !(leftOpen && outstayed)) {
                return line;
            }
        }
    }
    return {};
}

}  // namespace exitoutcome
