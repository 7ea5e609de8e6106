#include "config/ToldOnce.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "support/qxsdbg.h"

namespace qxjsonconfig {

namespace {

// Built at load and never destroyed, so that a pass during exit finds it.
std::mutex toldMutex;
auto& told = *new std::unordered_map<std::string, std::string>();

}  // namespace

std::string firstNamesOf(const std::vector<std::string>& firstNames, std::size_t count)
{
    std::string names;
    for (const std::string& name : firstNames) {
        names += (names.empty() ? "" : ", ") + name;
    }
    if (count > firstNames.size()) {
        names += " and " + std::to_string(count - firstNames.size()) + " more";
    }
    return names;
}

bool firstTelling(const std::string& subject, const std::string& state)
{
    // Taken only where it is free: a fork may leave it held in the child,
    // which is then told again rather than waiting.
    std::unique_lock<std::mutex> guard(toldMutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        return true;
    }
    const auto known = told.find(subject);
    if (known != told.end()) {
        if (known->second == state) {
            return false;
        }
        known->second = state;
        return true;
    }
    if (told.size() < kMostSubjects) {
        told.emplace(subject, state);
        return true;
    }
    static bool toldFull = false;
    if (!std::exchange(toldFull, true)) {
        // Printed outside the memory's mutex, which a fork may meet.
        guard.unlock();
        QXSDBG_PRINT(0x1000, "no line about a further input of another user's is printed by this process: it has "
                             "printed lines about %zu of them",
                     kMostSubjects);
    }
    return false;
}

std::string fileState(const char* path)
{
    struct stat file {};
    if (stat(path, &file) != 0) {
        return "none";
    }
    return fileState(file);
}

std::string fileState(const struct stat& file)
{
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%o:%lld:%lld.%09ld:%lld.%09ld",
                  static_cast<unsigned long long>(file.st_dev), static_cast<unsigned long long>(file.st_ino),
                  static_cast<unsigned>(file.st_mode), static_cast<long long>(file.st_size),
                  static_cast<long long>(file.st_mtim.tv_sec), file.st_mtim.tv_nsec,
                  static_cast<long long>(file.st_ctim.tv_sec), file.st_ctim.tv_nsec);
    return text;
}

}  // namespace qxjsonconfig
