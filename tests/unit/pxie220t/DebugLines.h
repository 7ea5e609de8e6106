#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Captures standard error while it lives; messages() ends the capture and
// gives the message of each debug line written, without the location
// prefix and the line feed.
class StderrDebugLines {
public:
    StderrDebugLines() { testing::internal::CaptureStderr(); }
    ~StderrDebugLines() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    StderrDebugLines(const StderrDebugLines&) = delete;
    StderrDebugLines& operator=(const StderrDebugLines&) = delete;

    std::vector<std::string> messages() {
        taken_ = true;
        text_ = testing::internal::GetCapturedStderr();
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text_.size()) {
            size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            const std::string line = text_.substr(start, end - start);
            const size_t prefixEnd = line.find("] ");
            out.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
            start = end + 1;
        }
        return out;
    }
    // The raw text, after messages().
    const std::string& text() const { return text_; }

private:
    bool taken_ = false;
    std::string text_;
};
