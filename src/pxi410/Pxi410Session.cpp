#include "pxi410/Pxi410Session.h"

#include <new>
#include <utility>

#include "support/LockUntil.h"
#include "support/ProcessFork.h"
#include "support/ThrowingStatus.h"

namespace tamsa {

namespace {

// Resets of all 410 sessions of the process, of any board, run one after
// another: the route library sees one device reset at a time. Held across
// a fork, so that a child finds no reset half done; a reset the fork could
// not wait for was another thread's, whose sessions the child never uses.
std::mutex resetMutex;

[[maybe_unused]] const bool heldAcrossForks = qxdynlib::ProcessFork::hold(
    qxdynlib::ProcessFork::Lock::reset410,
    {[](qxdynlib::ProcessFork::Deadline until) {
         return qxdynlib::lockUntil(resetMutex, until);
     },
     [] { resetMutex.unlock(); },
     [](bool taken) {
         if (taken) {
             resetMutex.unlock();
         } else {
             new (&resetMutex) std::mutex();
         }
     }});

template <class Map>
void clearUnderLock(std::mutex& mutex, Map& map)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!map.empty()) {
        map.clear();
    }
}

}  // namespace

Pxi410Session::Pxi410Session(std::unique_ptr<pxi410::DeviceInterface> device, const Pxi410DeviceInfo& deviceInfo,
                             std::unique_ptr<pxi410::TerminalInterface::Factory> terminalFactory,
                             std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> meroLibrary,
                             std::unique_ptr<qxtidex::ManagerInterface> manager)
    : TidexSession(std::move(manager)),
      device(std::move(device)),
      deviceInfo(deviceInfo),
      terminalFactory(std::move(terminalFactory)),
      meroLibrary(std::move(meroLibrary)),
      meroLib(&this->meroLibrary->interface()),
      routeSessions(std::make_unique<mero::RouteSessionPair>(meroLib))
{
    hasDevice = true;
}

// The members go in reverse order: the sub-sessions stop while the route
// sessions, the library and the terminals they use still exist; the route
// sessions end (ordinary, then immediate) before the library is closed;
// the device node closes before the manager goes with the base.
Pxi410Session::~Pxi410Session() = default;

void Pxi410Session::reset()
{
    std::unique_lock<pxi410::WriterPreferringSharedMutex> exclusive(sessionLock, std::defer_lock);
    // A read waiting on a use holds the lock shared: the uses end first, or
    // the reset would wait for the read's time-out. Reads stay refused
    // until the maps are clear.
    endTimeStampingUses();
    struct ReadsAccepted {
        Pxi410Session& session;
        ~ReadsAccepted() { session.acceptTimeStampReads(); }
    } readsAccepted{*this};
    exclusive.lock();
    std::lock_guard<std::mutex> serialised(resetMutex);

    clearUnderLock(timeStampTriggerSessionsMutex, timeStampTriggerSessions);
    clearUnderLock(clockSessionsMutex, clockSessions);
    clearUnderLock(futureTimeEventSessionsMutex, futureTimeEventSessions);
    clearUnderLock(timeStampBufferSizesMutex, timeStampBufferSizes);
    irigTimestampingEnabled = false;

    bringDownService();
    mero::RouteSessionPair::replace(routeSessions, meroLib);
    const uint64_t normal = routeSessions->normal.handle;
    {
        qxerr::ThrowingStatus status;
        meroLib->initiateDeviceReset(normal, deviceInfo.alias.c_str(), &status);
    }
    device->reset();
    {
        qxerr::ThrowingStatus status;
        meroLib->completeDeviceReset(normal, deviceInfo.alias.c_str(), &status);
    }
    bringUpService();
}

void Pxi410Session::enableGPSTimestamping() {}

void Pxi410Session::disableGPSTimestamping() {}

}  // namespace tamsa
