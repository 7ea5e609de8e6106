// Stand-in of the directory relocation library. Its table is the
// environment variable SIM_RELOCATIONS, read at every call: the library's
// own directory table is built at load, before a test could call anything,
// so a test sets the variable for the process, or before it builds a table
// of its own. Entries are separated by ";":
//
//   NAME=TEXT   TEXT and its NUL copied (at most size bytes), result strlen(TEXT)
//   NAME!       result -1, buffer untouched
//   NAME#       all size bytes 'x', no NUL, result size
//
// A name that is not listed, and an unset variable, give 0. The first entry
// of a name counts.
//
// A test may hold the calls open, as a library that is slow to answer
// would: sim_relocationsHoldCalls() before them, sim_relocationsCallsHeld()
// while one waits, sim_relocationsReleaseCalls() to let them go on (each
// goes on by itself after 20 s).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex logMutex;
std::string asked;   // names asked since load, comma-separated
std::string result;  // what sim_relocationsAsked last returned

// Set by the library's clean-up, at exit or at its unload, under the log's
// mutex, as a sound library would: a call under way finishes first. A call
// after it would reach the log already destroyed; the stand-in says so and
// aborts. Destroyed before the log.
std::atomic<bool> cleanedUp{false};
struct CleanUpWatch {
    ~CleanUpWatch() {
        std::lock_guard<std::mutex> lock(logMutex);
        cleanedUp = true;
    }
} watch;

std::atomic<bool> holdArmed{false};
std::atomic<int> holding{0};
std::atomic<bool> released{false};

[[maybe_unused]] void waitWhileHeld() {
    if (!holdArmed || released) {
        return;
    }
    ++holding;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --holding;
}

[[maybe_unused]] void record(const char* name) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (cleanedUp) {
        std::fprintf(stderr, "qxrelocations: called after the library's exit clean-up\n");
        std::abort();
    }
    if (!asked.empty()) {
        asked += ',';
    }
    asked += name != nullptr ? name : "(null)";
}

[[maybe_unused]] int relocate(const char* name, char* buffer, int size) {
    const char* table = std::getenv("SIM_RELOCATIONS");
    if (table == nullptr || name == nullptr) {
        return 0;
    }
    const std::string_view wanted(name);
    std::string_view rest(table);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            if (entry.substr(0, equals) != wanted) {
                continue;
            }
            const std::string_view text = entry.substr(equals + 1);
            if (buffer != nullptr && size > 0) {
                const std::size_t room = static_cast<std::size_t>(size);
                const std::size_t copied = text.size() < room ? text.size() : room;
                std::memcpy(buffer, text.data(), copied);
                if (copied < room) {
                    buffer[copied] = '\0';
                }
            }
            return static_cast<int>(text.size());
        }
        if (entry.size() < 2 || entry.substr(0, entry.size() - 1) != wanted) {
            continue;
        }
        if (entry.back() == '!') {
            return -1;
        }
        if (entry.back() == '#') {
            if (buffer != nullptr && size > 0) {
                std::memset(buffer, 'x', static_cast<std::size_t>(size));
            }
            return size;
        }
    }
    return 0;
}

}  // namespace

#ifndef QXRELOCATIONS_SIM_LACK_ENTRY
SIM_EXPORT int get_relocated_dir(const char* name, char* buffer, int size) {
    waitWhileHeld();
    record(name);
    return relocate(name, buffer, size);
}
#endif

// The names get_relocated_dir was asked for since the stand-in was loaded,
// in call order, comma-separated. The text stays valid until the next call.
SIM_EXPORT const char* sim_relocationsAsked(void) {
    std::lock_guard<std::mutex> lock(logMutex);
    result = asked;
    return result.c_str();
}

SIM_EXPORT void sim_relocationsHoldCalls(void) { holdArmed = true; }
SIM_EXPORT int sim_relocationsCallsHeld(void) { return holding.load(); }
SIM_EXPORT void sim_relocationsReleaseCalls(void) { released = true; }
