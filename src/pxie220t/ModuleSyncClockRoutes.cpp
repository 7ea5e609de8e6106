#include "pxie220t/ModuleSyncClockRoutes.h"

#include "pxie220t/TerminalSpecifier.h"
#include "support/ProcessFork.h"

namespace tamsa::pxie220t {

namespace {

struct Modules {
    std::mutex mutex;
    // One record per module the process has opened; a node keeps its
    // address for good.
    std::map<std::string, ModuleSyncClockRoutes> byName;
};

Modules* const modules = new Modules();

// Held across a fork, each record's lock with the table's. A child starts
// with no record: the routes the parent's sessions made are the parent's to
// change and remove, and the child never uses those sessions.
void prepareFork() {
    modules->mutex.lock();
    for (auto& [name, routes] : modules->byName) {
        routes.mutex.lock();
    }
}

void afterForkInParent() {
    for (auto& [name, routes] : modules->byName) {
        routes.mutex.unlock();
    }
    modules->mutex.unlock();
}

void afterForkInChild() {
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
