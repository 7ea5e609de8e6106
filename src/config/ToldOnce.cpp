#include "config/ToldOnce.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace qxjsonconfig {

namespace {

// Far above the inputs of a station: beyond it, subjects not yet told are
// told every time rather than kept.
constexpr std::size_t kMostSubjects = 4096;

// Built at load and never destroyed, so that a pass during exit finds it.
std::mutex toldMutex;
auto& told = *new std::unordered_map<std::string, std::string>();

}  // namespace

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
    }
    return true;
}

std::string fileState(const char* path)
{
    struct stat file {};
    if (stat(path, &file) != 0) {
        return "none";
    }
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%o:%lld:%lld.%09ld:%lld.%09ld",
                  static_cast<unsigned long long>(file.st_dev), static_cast<unsigned long long>(file.st_ino),
                  static_cast<unsigned>(file.st_mode), static_cast<long long>(file.st_size),
                  static_cast<long long>(file.st_mtim.tv_sec), file.st_mtim.tv_nsec,
                  static_cast<long long>(file.st_ctim.tv_sec), file.st_ctim.tv_nsec);
    return text;
}

}  // namespace qxjsonconfig
