#pragma once

// The library's process-wide state, built when the library is loaded: the
// status of its own set-up, the session registry, the holder of the
// time-synchronisation client library and the device-configuration cache.
// When creating one of its mutexes failed, the state stays in place but
// every access to it fails with tamsaerr_internalSoftware.
//
// At process exit, before any platform library cleans up (ExitTeardown),
// the sessions still registered are destroyed, once the calls other
// threads have in flight have left or a bounded wait for them is over
// (SessionDB::removeAllSessions says what is left alive). No mutex of the
// state is held across a file lock, a read or a library's load: what takes
// long is built outside it (BuildAside), so that the exit's teardown, like
// a fork, takes each within the exit's second; one still held by then is
// left with what it guards as it is.

#include <cstdint>
#include <memory>

#include "api/RecursiveMutex.h"
#include "api/SessionDB.h"
#include "support/BuildAside.h"

namespace qxjsonconfig {
class ConfigurationData;
class DeviceEntry;
}  // namespace qxjsonconfig

namespace tamsa {

class Session;

// The loaded time-synchronisation client library; loaded at most once per
// process, one load at a time, outside its mutex, by its loader, which
// checks the set-up itself.
struct TdmClientLibraryHolder {
    std::shared_ptr<void> library;
    RecursiveMutex mutex;
    qxdynlib::BuildAside load;
    // The process that loaded it (qxdynlib::ProcessFork::processId): a
    // forked child leaves its parent's copy to the parent.
    uint64_t loadedBy = 0;
};

// Throws tamsaerr_internalSoftware ("global initialization failed") when
// the set-up failed.
void checkGlobalsInitialized();

SessionDB& getSessionDB();
RecursiveMutex& getConfigurationCacheMutex();
// The cached configuration snapshot, shared read-only with the lookups that
// hold it; the slot is read and written under its mutex.
std::shared_ptr<const qxjsonconfig::ConfigurationData>& getConfigurationCache();
// The build of the snapshot under way, made outside the mutex.
qxdynlib::BuildAside& getConfigurationCacheBuild();
// Unchecked: the caller checks the set-up before it takes the mutex.
TdmClientLibraryHolder& getTdmClientLibraryHolder();

// Makes a new print-only session for NULL or the entry of a simulated
// device; the caller owns it.
using TestSessionFactory = std::unique_ptr<Session> (*)(const qxjsonconfig::DeviceEntry* entry);
TestSessionFactory getTestSessionFactory();

}  // namespace tamsa
