/*
 * Opens print-only sessions and collects what they write to standard error. A StderrCapture
 * surrounds the calls, its take() ends the capture, so it can be called once, and messagesOf then
 * cuts each line after its first "] ".
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tamsa.h"

// Standard error of the calls in between, where the session prints.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        // Ends a capture nobody took, since gtest aborts when a second one starts while the first
        // is running.
        if (!taken_) {
            testing::internal::GetCapturedStderr();
        }
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

inline ViSession openPrintOnly() {
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    return vi;
}

// The message of each debug line, without its location prefix.
inline std::string messagesOf(const std::string& lines) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        const std::size_t prefixEnd = line.find("] ");
        out += (prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2)) + "\n";
        start = end + 1;
    }
    return out;
}
