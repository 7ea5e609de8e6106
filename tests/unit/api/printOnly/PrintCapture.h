/*
 * Redirects the global debug settings to a recorder while an object lives, so that tests can
 * compare what was printed. The output function captures nothing and finds its recorder through
 * instance(), hence one capture at a time.
 */
#pragma once

#include <string>
#include <vector>

#include "support/qxsdbg.h"

// Takes the debug output over for its lifetime and keeps each line.
class PrintCapture {
public:
    // The settings are copied before the output is replaced; threshold and hooks stay as they
    // were.
    PrintCapture() : saved_(qxsdbg_settings) {
        instance() = this;
        qxsdbg_settings.output = [](const char* line) { instance()->lines_.emplace_back(line); };
    }
    ~PrintCapture() {
        // Restores the whole structure, including thresholds and hooks a test has changed since.
        qxsdbg_settings = saved_;
        instance() = nullptr;
    }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // The messages: without the location prefix and the line feed.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const std::string& line : lines_) {
            std::string m = line.substr(line.find("] ") + 2);
            if (!m.empty() && m.back() == '\n') m.pop_back();
            out.push_back(m);
        }
        return out;
    }
    std::vector<std::string>& mutableLines() { return lines_; }

    static PrintCapture*& instance() {
        static PrintCapture* current = nullptr;
        return current;
    }

private:
    qxsdbg_Settings saved_;
    std::vector<std::string> lines_;
};
