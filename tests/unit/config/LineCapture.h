// The debug lines printed while a capture lives.
#pragma once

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

}  // namespace configtest
