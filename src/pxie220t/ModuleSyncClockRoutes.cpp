#include "pxie220t/ModuleSyncClockRoutes.h"

#include "pxie220t/TerminalSpecifier.h"
#include "support/LockUntil.h"
#include "support/ProcessFork.h"

namespace tamsa::pxie220t {

namespace {

struct Modules {
    std::mutex mutex;
    // One record per module the process has opened; a node keeps its
    // address for good.
    std::map<std::string, ModuleSyncClockRoutes> byName;
};

Modules* modules = new Modules();

void afterForkInParent() {
    for (auto& [name, routes] : modules->byName) {
        routes.mutex.unlock();
    }
    modules->mutex.unlock();
}

// Held across a fork, each record's lock with the table's, all or none. A
// child starts with no record: the routes the parent's sessions made are
// the parent's to change and remove, and the child never uses those
// sessions. Where the fork could not take them all, the table may be
// midway, and the child's starts anew without touching it.
bool prepareFork(qxdynlib::ProcessFork::Deadline until) {
    if (!qxdynlib::lockUntil(modules->mutex, until)) {
        return false;
    }
    for (auto record = modules->byName.begin(); record != modules->byName.end(); ++record) {
        if (!qxdynlib::lockUntil(record->second.mutex, until)) {
            for (auto taken = modules->byName.begin(); taken != record; ++taken) {
                taken->second.mutex.unlock();
            }
            modules->mutex.unlock();
            return false;
        }
    }
    return true;
}

void afterForkInChild(bool taken) {
    if (!taken) {
        modules = new Modules();
        return;
    }
    afterForkInParent();
    modules->byName.clear();
}

[[maybe_unused]] const bool heldAcrossForks = qxdynlib::ProcessFork::hold(
    qxdynlib::ProcessFork::Lock::syncClockRoutes220t, {prepareFork, afterForkInParent, afterForkInChild});

}  // namespace

ModuleSyncClockRoutes& ModuleSyncClockRoutes::of(const std::string& deviceName) {
    std::lock_guard<std::mutex> lock(modules->mutex);
    return modules->byName[terminalLowerCase(deviceName)];
}

}  // namespace tamsa::pxie220t
