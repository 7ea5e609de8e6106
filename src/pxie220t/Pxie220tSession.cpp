/*
 * Carries the calls on a 220T handle to the experts that do the work, and builds what those
 * experts share: the register proxy, the route library and the module's identity. A locked
 * operation takes the session mutex and then calls one expert, which finds the others through the
 * getters here. Reset drives the proxy and the route library itself, holding the mutex, the
 * privileges and the sync-clock route lock, taken in that order.
 */
#include "pxie220t/Pxie220tSession.h"

#include <initializer_list>
#include <sstream>
#include <utility>

#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "pxie220t/DeviceRouteSession.h"
#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/ThrowingStatus.h"
#include <tamsa.h>

namespace tamsa {
namespace {

// Selects the part of a device entry to read: the run-time part gives the interface path, the
// persistent part the module's identity.
constexpr int kRuntime = 0;
constexpr int kPersistent = 1;

// A reset holds every privilege of the module.
constexpr std::initializer_list<uint32_t> kResetPrivileges = {0, 1, 2, 3};

// As standard stream extraction reads it: leading blanks and a 0x prefix
// are skipped, text without a leading digit gives 0, a value beyond 32 bits
// the largest one.
uint32_t readHexSerialNumber(const std::string& text) {
    // The starting 0 is the answer for empty or blank text, where the stream fails before the
    // extraction writes anything.
    uint32_t value = 0;
    std::istringstream in(text);
    in >> std::hex >> value;
    // "1A2B" gives 6699, and "1FFFFFFFF", which needs 33 bits, gives 4294967295.
    return value;
}

// Outputs are checked before the session is locked, so a missing one fails
// at once even while another thread holds the session.
void requireOutput(const void* output, const char* name) {
    // The callers write through the pointer later without another test, so a null has to leave by
    // this raise.
    if (output == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter)
            .add("message", "Encountered missing parameter needed for task completion.")
            .add(name, "NULL")
            .raise();
}

}  // namespace

std::unique_ptr<Pxie220tSession> Pxie220tSession::create(const qxjsonconfig::DeviceEntry& entry) {
    // Declared in the order they are made, so a failure releases them in
    // reverse: the device file is closed after the library is unloaded.
    auto proxy = std::make_unique<tamsa220::tInterfaceProxy_tamsa>();
    // Loaded before the device is opened, so a library that fails to load leaves no device file to
    // close.
    std::unique_ptr<MeroLibrary> routeLibrary = qxmeroapi::dynlib::loadMeroLib();
    {
        const std::string path = qxjsonconfig::getEntryString(entry, "interface_path", kRuntime);
        // The status throws a failure it collected when its block ends, so the identity below is
        // read only once the device has opened.
        qxerr::ThrowingKoreStatus status;
        proxy->openDevice(path.c_str(), &status);
    }
    Pxie220tDeviceInfo info;
    info.serialNumber = readHexSerialNumber(qxjsonconfig::getEntryString(entry, "serial_number", kPersistent));
    info.alias = qxjsonconfig::getEntryString(entry, "alias", kPersistent);
    // Read as a number from the persistent JSON object itself, while the other fields come as
    // strings.
    info.deviceId = qxjsonconfig::getJsonUint32(entry.getJson(kPersistent), "device_id");
    return std::make_unique<Pxie220tSession>(std::move(proxy), std::move(info), std::move(routeLibrary));
}

// The parameters hide the members of the same name and are already moved from when the experts are
// built, so the experts must be given this->proxy and the like: a plain proxy.get() would be null.
// Members are built in the order the class declares them, which has to keep the proxy, library and
// identity ahead of the experts. Each expert given `this` gets it before the whole session exists,
// so its constructor must not use an expert reached through it.
Pxie220tSession::Pxie220tSession(std::unique_ptr<tamsa220::iInterfaceProxy_tamsa> proxy,
                                 Pxie220tDeviceInfo deviceInfo, std::unique_ptr<MeroLibrary> routeLibrary)
    : proxy(std::move(proxy)),
      routeLibrary(std::move(routeLibrary)),
      deviceInfo(std::move(deviceInfo)),
      terminalExpert(),
      routingExpert(this->proxy.get(), this, &this->routeLibrary->interface(), this->deviceInfo.alias),
      driverExpert(this->proxy.get(), this, &this->routeLibrary->interface(), this->deviceInfo.alias),
      privilegeExpert(this->proxy.get()),
      clockGenerationExpert(this->proxy.get(), this),
      registerAttributeHelper(this->proxy.get()) {
    // Set in the body, so only once every expert has been built without throwing.
    hasDevice = true;
}

// Defined here because the header only declares the proxy's class, and deleting it through its
// unique_ptr needs the full type.
Pxie220tSession::~Pxie220tSession() = default;

bool Pxie220tSession::holdForEnd(std::chrono::steady_clock::time_point until) noexcept {
    // The session mutex is not taken; the deadline and the answer pass straight through.
    return routingExpert.holdSyncClockRoutesForEnd(until);
}

// The getters hand out addresses of members: the session keeps ownership, and the pointers are
// good only while it lives.
pxie220t::iTerminalExpert* Pxie220tSession::getTerminalExpert() { return &terminalExpert; }

pxie220t::iPrivilegeExpert* Pxie220tSession::getPrivilegeExpert() { return &privilegeExpert; }

pxie220t::iRoutingExpert* Pxie220tSession::getRoutingExpert() { return &routingExpert; }

pxie220t::iClockGenerationExpert* Pxie220tSession::getClockGenerationExpert() { return &clockGenerationExpert; }

// ---------------------------------------------------------------- unlocked

void Pxie220tSession::revisionQuery(ViChar* driverRevision, ViChar* firmwareRevision) {
    driverExpert.RevisionQuery(driverRevision, firmwareRevision);
}

void Pxie220tSession::sendSoftwareTrigger(ViConstString srcTerminal) {
    routingExpert.SendSoftwareTrigger(srcTerminal);
}

void Pxie220tSession::measureFrequencyEx(ViConstString srcTerminal, ViReal64 duration, ViUInt32 /*decimationCount*/,
                                         ViReal64* actualDuration, ViReal64* frequency,
                                         ViReal64* frequencyError) {
    // Locking here too would make one thread lock a plain std::mutex twice, which is undefined and
    // usually hangs.
    measureFrequency(srcTerminal, duration, actualDuration, frequency, frequencyError);
}

// ---------------------------------------------------------------- locked

void Pxie220tSession::connectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal,
                                           ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge) {
    // Besides ordering the calls, this mutex guards the privilege expert's lists of held and
    // left-over levels, which have no lock of their own. The guard unlocks also when the expert
    // throws.
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.ConnectTrigTerminals(srcTerminal, destTerminal, syncClock, invert, updateEdge);
}

void Pxie220tSession::disconnectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal) {
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.DisconnectTrigTerminals(srcTerminal, destTerminal);
}

void Pxie220tSession::connectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) {
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.ConnectClkTerminals(srcTerminal, destTerminal);
}

void Pxie220tSession::disconnectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) {
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.DisconnectClkTerminals(srcTerminal, destTerminal);
}

void Pxie220tSession::connectSWTrigToTerminal(ViConstString srcTerminal, ViConstString destTerminal,
                                              ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge,
                                              ViReal64 delay) {
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.ConnectSWTrigToTerminal(srcTerminal, destTerminal, syncClock, invert, updateEdge, delay);
}

void Pxie220tSession::disconnectSWTrigFromTerminal(ViConstString srcTerminal, ViConstString destTerminal) {
    std::lock_guard<std::mutex> lock(mutex);
    routingExpert.DisconnectSWTrigFromTerminal(srcTerminal, destTerminal);
}

void Pxie220tSession::measureFrequency(ViConstString srcTerminal, ViReal64 duration, ViReal64* actualDuration,
                                       ViReal64* frequency, ViReal64* error) {
    std::lock_guard<std::mutex> lock(mutex);
    // The expert takes the duration last. The three outputs share one type, so the compiler would
    // not notice two of them swapped.
    driverExpert.MeasureFrequency(srcTerminal, actualDuration, frequency, error, duration);
}

void Pxie220tSession::readCurrentTemperature(ViReal64* temperature) {
    requireOutput(temperature, "temperature");
    // The expert returns the value, so when it throws, the caller's variable keeps what it had.
    std::lock_guard<std::mutex> lock(mutex);
    *temperature = driverExpert.ReadCurrentTemperature();
}

void Pxie220tSession::getExtCalLastTemp(ViReal64* temp) {
    requireOutput(temp, "temperature");
    std::lock_guard<std::mutex> lock(mutex);
    *temp = driverExpert.GetExtCalLastTemp();
}

void Pxie220tSession::getExtCalLastDateAndTime(ViInt32* year, ViInt32* month, ViInt32* day, ViInt32* hour,
                                               ViInt32* minute) {
    std::lock_guard<std::mutex> lock(mutex);
    driverExpert.getExtCalLastDateAndTime(year, month, day, hour, minute);
}

void Pxie220tSession::reset() {
    // The route session goes before the privileges are released (3, 2, 1,
    // 0), on every exit; the mutex is unlocked last.
    std::lock_guard<std::mutex> lock(mutex);
    // When the body succeeds but a release fails, that failure is thrown although the module has
    // been reset. If privilege 2 is refused twice, 1 and 0 are still released and the caller gets
    // the failure for 2. When the body throws, its own failure goes on instead.
    pxie220t::withPrivileges(&privilegeExpert, kResetPrivileges, [&] {
        // No session of the module changes a sync clock between the
        // module's reset and the removal of the routes that fed them.
        const std::unique_lock<std::mutex> syncClockRoutesLock = routingExpert.lockSyncClockRoutes();
        {
            // Lives only for this block, so it has ended before the recorded sync-clock routes are
            // removed.
            const std::unique_ptr<pxie220t::DeviceRouteSession> routeSession = routingExpert.CreateRouteSession();
            qxmeroapi::dynlib::MeroLibInterface* const routes = routeSession->session.lib;
            // Borrowed from the route session, as is the library pointer, so neither may be used
            // beyond this block.
            const char* const device = routeSession->deviceName.c_str();
            {
                // Each of the three steps has its own status and block, so that a failed step
                // stops the reset before the next one starts.
                qxerr::ThrowingStatus status;
                routes->initiateDeviceReset(routeSession->session.handle, device, &status);
            }
            {
                qxerr::ThrowingKoreStatus status;
                // A failure here also skips the removal of the sync-clock routes, so their records
                // stay as they were.
                proxy->resetDevice(status);
            }
            {
                qxerr::ThrowingStatus status;
                routes->completeDeviceReset(routeSession->session.handle, device, &status);
            }
        }
        // The module selects its power-on sync-clock sources again, which
        // no route drives: the routes made for the old ones go too,
        // whichever session made them.
        routingExpert._DisconnectSyncClockRoutes();
    });
}

}  // namespace tamsa
