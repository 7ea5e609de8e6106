#include "api/Globals.h"

#include <map>
#include <mutex>

#include "api/SessionDebugPrintOnly.h"
#include "support/ExitGate.h"
#include "support/ExitTeardown.h"
#include "support/ProcessFork.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"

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
// flight; a call that takes longer keeps what it uses.
void destroyGlobals() {
    qxdynlib::ExitGate::close(qxdynlib::ExitGate::kPatience);
    Globals& g = globals();
    if (g.setupStatus.code != 0) {
        return;
    }
    {
        std::lock_guard<RecursiveMutex> lock(g.configurationCacheMutex);
        g.configurationCache.reset();
    }
    {
        std::lock_guard<RecursiveMutex> lock(g.tdmClientLibrary.mutex);
        if (g.tdmClientLibrary.loadedBy == qxdynlib::ProcessFork::processId()) {
            g.tdmClientLibrary.library.reset();
        }
    }
    // Destroyed here, under the registry mutex, as at tamsa_close.
    g.sessionDB.removeAllSessions();
}

// The state's mutexes across a fork: each held before it, and free in the
// child, where the thread that held it has another id.
template <RecursiveMutex& (*mutexOf)()>
constexpr qxdynlib::ProcessFork::Handlers heldAcrossForks{
    [] {
        if (mutexOf().created()) {
            mutexOf().lock();
        }
    },
    [] {
        if (mutexOf().created()) {
            mutexOf().unlock();
        }
    },
    [] { mutexOf().renewInChild(); }};

RecursiveMutex& registryMutex() { return globals().sessionDB.mutex; }
RecursiveMutex& registryTableMutex() { return globals().sessionDB.tableMutex(); }
RecursiveMutex& cacheMutex() { return globals().configurationCacheMutex; }
RecursiveMutex& clientLibraryMutex() { return globals().tdmClientLibrary.mutex; }

// Built when the library is loaded, with the teardown registered at once:
// an exit that begins before the first open already finds it.
[[maybe_unused]] const bool loaded = [] {
    globals();
    using Lock = qxdynlib::ProcessFork::Lock;
    qxdynlib::ProcessFork::hold(Lock::registry, heldAcrossForks<registryMutex>);
    qxdynlib::ProcessFork::hold(Lock::configurationCache, heldAcrossForks<cacheMutex>);
    qxdynlib::ProcessFork::hold(Lock::clientLibrary, heldAcrossForks<clientLibraryMutex>);
    qxdynlib::ProcessFork::hold(Lock::registryTable, heldAcrossForks<registryTableMutex>);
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

TdmClientLibraryHolder& getTdmClientLibraryHolder() { return globals().tdmClientLibrary; }

namespace {
// Nothing in the library changes it.
constinit const TestSessionFactory testSessionFactory = &createDebugPrintOnlySession;
}  // namespace

TestSessionFactory getTestSessionFactory() { return testSessionFactory; }

}  // namespace tamsa
