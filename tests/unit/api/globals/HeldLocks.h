// The locks of the library's process-wide state that the fork and the exit
// take by their deadlines, with what each guards: filled before a test
// holds the lock, and used by the child of a fork made while it was held.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/Globals.h"
#include "common/ExitingChild.h"
#include "config/ConfigurationData.h"
#include "support/ExitGate.h"
#include "unit/api/IdleSession.h"

namespace heldlocks {

inline constexpr auto kAllowed = std::chrono::milliseconds(std::chrono::seconds(30));

// Set in a child: a leak checker at its exit would find what its parent's
// other threads hold, whose stacks it lacks.
inline bool childOfThreads = false;

struct Row {
    const char* name;
    tamsa::RecursiveMutex& (*mutex)();
    // Puts something where the lock guards it, before the lock is held.
    void (*fill)();
    // What the child does with what the lock guards; prints one line.
    void (*use)();
};

inline tamsa::RecursiveMutex& registryMutex() { return tamsa::getSessionDB().mutex; }
inline tamsa::RecursiveMutex& cacheMutex() { return tamsa::getConfigurationCacheMutex(); }
inline tamsa::RecursiveMutex& clientLibraryMutex() { return tamsa::getTdmClientLibraryHolder().mutex; }

inline void registerASession() { tamsa::getSessionDB().registerSession(std::make_shared<IdleSession>()); }

inline void cacheAConfiguration() {
    const std::lock_guard<tamsa::RecursiveMutex> lock(tamsa::getConfigurationCacheMutex());
    tamsa::getConfigurationCache() = std::make_shared<const qxjsonconfig::ConfigurationData>();
}

inline int aLibrary = 0;

inline void holdALibrary() {
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    const std::lock_guard<tamsa::RecursiveMutex> lock(holder.mutex);
    holder.library = std::shared_ptr<void>(&aLibrary, [](void*) {});
}

inline void registerAndFind() {
    tamsa::SessionDB& db = tamsa::getSessionDB();
    std::size_t inherited = 0;
    {
        const std::lock_guard<tamsa::RecursiveMutex> lock(db.mutex);
        inherited = db.sessions.size();
    }
    const auto session = std::make_shared<IdleSession>();
    const uint32_t id = db.registerSession(session);
    const bool found = db.getSession(id) == session;
    db.removeSession(id);
    std::printf("child: %zu of its parent's sessions kept, a session of its own registered and found %d\n", inherited,
                found);
}

inline void takeTheCache() {
    const std::lock_guard<tamsa::RecursiveMutex> lock(tamsa::getConfigurationCacheMutex());
    std::printf("child: the configuration cache taken, empty %d\n", tamsa::getConfigurationCache() == nullptr);
}

inline void takeTheClientLibrary() {
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    const std::lock_guard<tamsa::RecursiveMutex> lock(holder.mutex);
    std::printf("child: the client library's holder taken, empty %d\n", holder.library == nullptr);
}

inline const Row kRows[] = {
    {"registry", registryMutex, registerASession, registerAndFind},
    {"configuration cache", cacheMutex, cacheAConfiguration, takeTheCache},
    {"client library", clientLibraryMutex, holdALibrary, takeTheClientLibrary},
};

// What the child prints where the fork took the lock, and where it did not.
inline std::string childLine(std::size_t row, bool taken) {
    const std::string lines[][2] = {
        {"child: 0 of its parent's sessions kept, a session of its own registered and found 1\n",
         "child: 1 of its parent's sessions kept, a session of its own registered and found 1\n"},
        {"child: the configuration cache taken, empty 1\n", "child: the configuration cache taken, empty 0\n"},
        {"child: the client library's holder taken, empty 1\n", "child: the client library's holder taken, empty 0\n"},
    };
    return lines[row][taken ? 1 : 0];
}

inline std::string forkWentWithout(const Row& row) {
    return " ms passed with locks of the library still held by other threads (" + std::string(row.name) +
           "); the child renews them and what they guard\n";
}

inline std::string exitWentWithout(const Row& row) {
    return " ms passed with locks still held by calls of other threads (" + std::string(row.name) +
           "); what they guard is left as it is\n";
}

// `inParent` runs in the parent once the fork has returned.
inline void forkAndReport(const Row& row, const std::function<void()>& inParent = {}) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(
        kAllowed / 2,
        [&] {
            childOfThreads = true;
            row.use();
            return 0;
        },
        fork, inParent);
    std::printf("the fork waited out its second: %d\n", child.forkTook >= qxdynlib::ExitGate::kPatience);
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    std::fflush(stdout);
}

}  // namespace heldlocks
