// The debug lines printed while a capture lives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/qxsdbg.h"

namespace configtest {

class LineCapture {
public:
    LineCapture() : saved_(qxsdbg_settings)
    {
        lines().clear();
        qxsdbg_settings.output = [](const char* line) { lines().emplace_back(line); };
    }
    ~LineCapture() { qxsdbg_settings = saved_; }
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }

private:
    qxsdbg_Settings saved_;
};

// Whether each line holds the text wanted of it, in this order, and there
// are no others.
inline bool linesAre(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    if (lines.size() != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(wanted[i]) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace configtest
