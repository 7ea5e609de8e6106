#include "api/Globals.h"

#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "api/SessionDebugPrintOnly.h"
#include "support/ExitGate.h"
#include "support/ExitTeardown.h"
#include "support/FilesKeptFromChildren.h"
#include "support/LoadedWhole.h"
#include "support/ProcessFork.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace tamsa {

namespace {

class Globals {
public:
    Globals() {
        recordMutexFailure(sessionDB.create(), __LINE__);
        if (setupStatus.code == 0) {
            recordMutexFailure(tdmClientLibrary.mutex.create(), __LINE__);
        }
        if (setupStatus.code == 0) {
            recordMutexFailure(configurationCacheMutex.create(), __LINE__);
        }
    }

    // Members in order of construction.
    nQXKORES100::tStatus setupStatus;
    SessionDB sessionDB;
    TdmClientLibraryHolder tdmClientLibrary;
    RecursiveMutex configurationCacheMutex;
    std::shared_ptr<const qxjsonconfig::ConfigurationData> configurationCache;
    qxdynlib::BuildAside configurationBuild;

private:
    void recordMutexFailure(int error, int line) {
        if (error != 0) {
            setupStatus.setCode(-52003, "tamsa", __FILE__, static_cast<uint64_t>(line));
        }
    }
};

// Built on first use and never destroyed: teardown releases what it holds
// but keeps the mutexes, so a call that still arrives during exit finds a
// working, empty registry rather than a destroyed one.
Globals& globals() {
    static Globals* const instance = new Globals();
    return *instance;
}

// The exit waits a second in all for the calls that other threads have in
// flight; a call that takes longer keeps what it uses, and so does what a
// lock of its guards.
void destroyGlobals() {
    // A process forked midway through the library's load has none of its
    // own to end, and may lack what the ending would touch.
    if (!qxdynlib::loadedWhole()) {
        return;
    }
    qxdynlib::ExitGate::close(qxdynlib::ExitGate::kPatience);
    const auto until = qxdynlib::ExitGate::exitDeadline();
    Globals& g = globals();
    if (g.setupStatus.code != 0) {
        return;
    }
    if (g.configurationCacheMutex.lockUntil(until)) {
        g.configurationCache.reset();
        g.configurationCacheMutex.unlock();
    } else {
        qxdynlib::ExitGate::wentWithout("configuration cache");
    }
    if (g.tdmClientLibrary.mutex.lockUntil(until)) {
        if (g.tdmClientLibrary.loadedBy == qxdynlib::ProcessFork::processId()) {
            g.tdmClientLibrary.library.reset();
        }
        g.tdmClientLibrary.mutex.unlock();
    } else {
        qxdynlib::ExitGate::wentWithout("client library");
    }
    // Destroyed here, under the registry mutex, as at tamsa_close; the
    // locks their destructors share with other threads are taken by the
    // same deadline.
    g.sessionDB.removeAllSessions(until);
    const std::string leftAsItIs = qxdynlib::ExitGate::locksWentWithout();
    if (!leftAsItIs.empty()) {
        QXSDBG_PRINT(0x1000,
                     "exit: %lld ms passed with locks still held by calls of other threads (%s); what they guard is "
                     "left as it is",
                     static_cast<long long>(qxdynlib::ExitGate::sinceExitSeen().count()), leftAsItIs.c_str());
    }
}

// The state's mutexes across a fork: each taken before it by the fork's
// deadline, and free in the child, where the thread that held it has
// another id; `inChild` makes what it guards the child's.
template <RecursiveMutex& (*mutexOf)(), void (*inChild)(bool taken)>
constexpr qxdynlib::ProcessFork::Handlers heldAcrossForks{
    [](qxdynlib::ProcessFork::Deadline until) { return !mutexOf().created() || mutexOf().lockUntil(until); },
    [] {
        if (mutexOf().created()) {
            mutexOf().unlock();
        }
    },
    [](bool taken) {
        mutexOf().renewInChild(taken);
        inChild(taken);
    }};

RecursiveMutex& registryMutex() { return globals().sessionDB.mutex; }
RecursiveMutex& registryTableMutex() { return globals().sessionDB.tableMutex(); }
RecursiveMutex& cacheMutex() { return globals().configurationCacheMutex; }
RecursiveMutex& clientLibraryMutex() { return globals().tdmClientLibrary.mutex; }

// A lock the fork could not take was held by a thread the child has not,
// perhaps midway through what it guards: that is forgotten, never used or
// destroyed.
void registryInChild(bool taken) {
    if (!taken) {
        globals().sessionDB.forgetSessionsInChild();
    }
}

void registryTableInChild(bool taken) {
    if (!taken) {
        globals().sessionDB.forgetTableInChild();
    }
}

void cacheInChild(bool taken) {
    Globals& g = globals();
    g.configurationBuild.forgetInChild();
    if (!taken) {
        new (&g.configurationCache) std::shared_ptr<const qxjsonconfig::ConfigurationData>();
    }
}

void clientLibraryInChild(bool taken) {
    TdmClientLibraryHolder& holder = globals().tdmClientLibrary;
    holder.load.forgetInChild();
    if (!taken) {
        new (&holder.library) std::shared_ptr<void>();
        holder.loadedBy = 0;
    }
}

// Built when the library is loaded, with the teardown registered at once:
// an exit that begins before the first open already finds it.
[[maybe_unused]] const bool loaded = [] {
    globals();
    using Lock = qxdynlib::ProcessFork::Lock;
    qxdynlib::ProcessFork::hold(Lock::folderFiles, qxdynlib::FilesKeptFromChildren::forkHandlers());
    qxdynlib::ProcessFork::hold(Lock::registry, heldAcrossForks<registryMutex, registryInChild>);
    qxdynlib::ProcessFork::hold(Lock::configurationCache, heldAcrossForks<cacheMutex, cacheInChild>);
    qxdynlib::ProcessFork::hold(Lock::clientLibrary, heldAcrossForks<clientLibraryMutex, clientLibraryInChild>);
    qxdynlib::ProcessFork::hold(Lock::registryTable, heldAcrossForks<registryTableMutex, registryTableInChild>);
    qxdynlib::ExitTeardown::install(destroyGlobals);
    return true;
}();

}  // namespace

void checkGlobalsInitialized() {
    const Globals& g = globals();
    if (g.setupStatus.code != 0) {
        TAMSA_RAISE(tamsaerr_internalSoftware)
            .add("msg", "global initialization failed")
            .add("code", static_cast<int64_t>(g.setupStatus.code))
            .raise();
    }
}

SessionDB& getSessionDB() {
    checkGlobalsInitialized();
    return globals().sessionDB;
}

RecursiveMutex& getConfigurationCacheMutex() {
    checkGlobalsInitialized();
    return globals().configurationCacheMutex;
}

std::shared_ptr<const qxjsonconfig::ConfigurationData>& getConfigurationCache() {
    checkGlobalsInitialized();
    return globals().configurationCache;
}

qxdynlib::BuildAside& getConfigurationCacheBuild() {
    checkGlobalsInitialized();
    return globals().configurationBuild;
}

TdmClientLibraryHolder& getTdmClientLibraryHolder() { return globals().tdmClientLibrary; }

namespace {
// Nothing in the library changes it.
constinit const TestSessionFactory testSessionFactory = &createDebugPrintOnlySession;
}  // namespace

TestSessionFactory getTestSessionFactory() { return testSessionFactory; }

}  // namespace tamsa
