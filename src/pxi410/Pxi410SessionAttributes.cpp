// The attributes of the 410 session: the few the board, the device entry
// and the session answer, the time-reference ones handed on to the
// time-reference handlers for a default or the active instance, and the
// per-terminal time-stamp buffer sizes.
#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "pxi410/Pxi410Attributes.h"
#include "pxi410/Pxi410Session.h"
#include "support/Raise.h"
#include "support/utils.h"
#include "tidex/TidexApiAttrDict.h"

namespace tamsa {

using namespace pxi410;

namespace {

using SharedLock = std::shared_lock<pxi410::WriterPreferringSharedMutex>;

// The manager's code for a value the service does not have (yet).
constexpr int32_t kServiceValueNotFound = static_cast<int32_t>(0xBFFA8502u);
// The service keeps corrections in nanoseconds and callers see seconds, so the ViReal64 read
// divides by this and the write multiplies.
constexpr double kNanosPerSecond = 1e9;
// Corrections are written as whole nanoseconds within what a double
// holds exactly: plus or minus 2^53 - 1.
constexpr double kCorrectionLimit = 9007199254740991.0;
// These three are what the 1588 reads answer while the service has no value. They replace only the
// not-found failure, never another one.
constexpr ViInt32 kPortStateMissing = 9;
constexpr ViInt32 kClockClassMissing = 248;
constexpr ViInt32 kClockAccuracyMissing = 0;
// The instance set aside; a priority the service reports as null counts
// as this, so such an instance is neither active nor the reference.
constexpr ViInt32 kSetAside = -2;
// isTimeReferencePresent looks for exactly this priority, while getActiveTimeReference accepts any
// priority but kSetAside.
constexpr ViInt32 kReference = -1;

// Shared by every NULL value pointer, whichever attribute was asked for.
const char* const kMissingParameter = "Encountered missing parameter needed for task completion.";
const char* const kSyncClock = "PXI_Clk10";

// The public getters call this before they lock, so a NULL fails without waiting for a reset. The
// lockless forms check again because operations that already hold the lock enter them directly.
void requireValue(const void* value)
{
    if (value == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).add("message", kMissingParameter).add("value", "NULL").raise();
    }
}

// Being noreturn, it may end a group of case labels without a return; control cannot run on into
// the next case.
[[noreturn]] void raiseReadonly(const char* func) { TAMSA_RAISE(tamsaerr_attrReadonly).add("func", func).raise(); }

// Both ends are included. The ranges rest on the numeric order of the ids in tamsa.h: an id added
// between two ends joins that range without any change here.
bool between(ViAttr attribute, ViAttr first, ViAttr last) { return attribute >= first && attribute <= last; }

}  // namespace

// Decides by id alone when the caller names no item. It reads no session state and no service
// value, so it needs no lock and does not depend on which reference is active.
std::string Pxi410Session::getTimeReferenceForAttribute(ViConstString activeItem, ViAttr attribute)
{
    // The caller's item is not checked here, not even for being a time reference; an unknown name
    // is passed on as it stands.
    if (activeItem != nullptr && *activeItem != '\0') {
        return activeItem;
    }
    if (attribute == TAMSA_ATTR_1588_IP_ADDRESS || attribute == TAMSA_ATTR_1588_PORT_STATE ||
        attribute == TAMSA_ATTR_1588_STEPS_REMOVED || between(attribute, TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE,
                                                              TAMSA_ATTR_TIMESTAMP_RESOLUTION) ||
        between(attribute, TAMSA_ATTR_1588_LOCAL_CLOCK_ID, TAMSA_ATTR_1588_INTERFACE) ||
        between(attribute, TAMSA_ATTR_1588_LEAP59, TAMSA_ATTR_1588_FREQUENCY_TRACEABLE) ||
        attribute == TAMSA_ATTR_1588_TIME_SOURCE) {
        return kInstance1588;
    }
    if (between(attribute, TAMSA_ATTR_GPS_ANTENNA_CONNECTED, TAMSA_ATTR_GPS_STATUS)) {
        return kInstanceGps;
    }
    if (between(attribute, TAMSA_ATTR_8021AS_PORT_STATE, TAMSA_ATTR_8021AS_AS_CAPABLE)) {
        return kInstance8021AS;
    }
    // Ids outside the ranges have no default, so the base handler is called with an empty instance
    // name.
    return {};
}

// Must run with sessionLock held by the caller. It calls the TidexSession reads by qualified name,
// since the overrides would take sessionLock a second time and could block behind a waiting reset.
std::string Pxi410Session::getActiveTimeReference()
{
    for (const std::string& name : getAllTimeReferences()) {
        // Both starts are set anew for each instance, because a null value leaves the variable as
        // it was. An instance with null values then counts as disabled and set aside instead of
        // inheriting its predecessor's state.
        ViBoolean enabled = VI_FALSE;
        TidexSession::getAttributeViBoolean(name.c_str(), TAMSA_ATTR_TR_ENABLED, &enabled);
        ViInt32 priority = kSetAside;
        TidexSession::getAttributeViInt32(name.c_str(), TAMSA_ATTR_TR_PRIORITY, &priority);
        // With a first instance enabled at -2 and a second enabled at 5, the first is passed over
        // and the second is returned; later ones are not read.
        if (enabled != VI_FALSE && priority != kSetAside) {
            return name;
        }
    }
    return {};
}

std::string Pxi410Session::getActiveTimeReferenceType()
{
    const std::string active = getActiveTimeReference();
    return active.empty() ? std::string("Free Running") : getTrType(active);
}

// The fallback covers only the exception with the not-found code. A value the service reports as
// null raises nothing and leaves *value as the caller set it.
void Pxi410Session::getInt32OrDefault(ViConstString activeItem, ViAttr attribute, ViInt32 fallback, ViInt32* value)
{
    const std::string instance = getTimeReferenceForAttribute(activeItem, attribute);
    try {
        TidexSession::getAttributeViInt32(instance.c_str(), attribute, value);
    } catch (const qxerr::ExceptionBase& e) {
        // Any other failure, such as a lost service, must reach the caller and not pass for a
        // missing value.
        if (e.code() != kServiceValueNotFound) {
            throw;
        }
        *value = fallback;
    }
}

void Pxi410Session::getStringOrEmpty(ViConstString activeItem, ViAttr attribute, std::string& value)
{
    const std::string instance = getTimeReferenceForAttribute(activeItem, attribute);
    try {
        TidexSession::getAttributeViString(instance.c_str(), attribute, value);
    } catch (const qxerr::ExceptionBase& e) {
        if (e.code() != kServiceValueNotFound) {
            throw;
        }
        // Removes what the caller's string held before, so that a missing value reads as empty and
        // not as old text.
        value.clear();
    }
}

// First finds the default instance that is both enabled and at priority -1, then asks that
// instance alone whether its signal is there. Called with sessionLock held, so it uses only the
// lockless reads.
bool Pxi410Session::isTimeReferencePresent()
{
    // The order matters: if two instances qualify, the earlier one decides and the later one's
    // signal is not asked for.
    const char* const instances[] = {kInstance1588, kInstance8021AS, kInstanceGps, kInstanceIrigB, kInstancePps};
    constexpr size_t count = sizeof instances / sizeof instances[0];
    // Every value is read before any decision; a null value leaves its
    // start, which neither makes an instance the reference nor enables it.
    ViInt32 priorities[count];
    ViBoolean enabled[count];
    for (size_t i = 0; i < count; ++i) {
        priorities[i] = kSetAside;
        // The names are not empty, so they pass unchanged through getTimeReferenceForAttribute to
        // the base handler.
        lockless_getAttributeViInt32(instances[i], TAMSA_ATTR_TR_PRIORITY, &priorities[i]);
    }
    for (size_t i = 0; i < count; ++i) {
        enabled[i] = VI_FALSE;
        // This comes back into the method that answers TAMSA_ATTR_TIME_REFERENCE_PRESENT, but with
        // another id, which takes its default branch; the recursion ends there.
        lockless_getAttributeViBoolean(instances[i], TAMSA_ATTR_TR_ENABLED, &enabled[i]);
    }
    // With 1588 enabled at -2, 802.1AS disabled and GPS enabled at -1, the search passes 0 and 1
    // and stops at 2. Reaching count means that no instance qualifies.
    size_t decider = 0;
    while (decider < count && !(enabled[decider] != VI_FALSE && priorities[decider] == kReference)) {
        ++decider;
    }
    // Free running: the board's own clock is always there.
    if (decider == count) {
        return true;
    }
    const std::string instance = instances[decider];
    // The state is read as the service's text under the attribute's key, not as the ViInt32 value,
    // so the fallback for a missing port state plays no part. Any text but these three, the empty
    // start included, counts as absent.
    if (instance == kInstance1588 || instance == kInstance8021AS) {
        const ViAttr portState = instance == kInstance1588 ? TAMSA_ATTR_1588_PORT_STATE : TAMSA_ATTR_8021AS_PORT_STATE;
        const std::string key = getAttrData(*this, instance.c_str(), portState, TidexAttrData::ViInt32Type);
        std::string state;
        getTrAttr(instance, key, state);
        return state == "PTP_MASTER" || state == "PTP_SLAVE" || state == "PTP_PASSIVE";
    }
    if (instance == kInstanceIrigB) {
        std::string signal;
        getTrAttr(instance, "signal", signal);
        return signal == "usable";
    }
    // Only GPS and PPS are left here; each has its own flag in the service, and a null flag leaves
    // false.
    bool present = false;
    getTrAttr(instance, instance == kInstanceGps ? "time reference present" : "ppsSignalPresent", present);
    return present;
}

void Pxi410Session::getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value)
{
    static const char* const func = "getAttributeViInt32";
    requireValue(value);
    SharedLock lock(sessionLock);
    // The buffer size belongs to a terminal and lives in this session, so it is answered here; the
    // lockless form does not know it and would hand it to the time references.
    if (attribute != TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE) {
        lockless_getAttributeViInt32(activeItem, attribute, value);
        return;
    }
    // Only NULL counts as not specified. An empty string goes on to the terminal check.
    if (activeItem == nullptr) {
        TAMSA_RAISE(tamsaerr_terminalNotSpecified).add("func", func).raise();
    }
    if (!isValidTerminal(activeItem)) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", func).raise();
    }
    // sessionLock is held only shared, so other threads may be changing the map; its own mutex
    // keeps the lookup and the copy together.
    std::lock_guard<std::mutex> sizes(timeStampBufferSizesMutex);
    // Uses find so that a read adds no entry. The key is the caller's exact text: 500 stored under
    // "PFI0" leaves a read under the full name "/alias/PFI0" at 1000.
    const auto stored = timeStampBufferSizes.find(activeItem);
    *value = stored != timeStampBufferSizes.end() ? stored->second : kDefaultTimeStampBufferSize;
}

void Pxi410Session::setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value)
{
    static const char* const func = "setAttributeViInt32";
    SharedLock lock(sessionLock);
    if (attribute != TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE) {
        lockless_setAttributeViInt32(activeItem, attribute, value);
        return;
    }
    if (activeItem == nullptr) {
        TAMSA_RAISE(tamsaerr_terminalNotSpecified).add("func", func).raise();
    }
    if (!isValidTerminal(activeItem)) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", func).raise();
    }
    // Sizes count records, so zero and negative values are refused before either map is touched.
    if (value < 1) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    {
        // A running time stamping keeps the size it was enabled with.
        std::lock_guard<std::mutex> sessions(timeStampTriggerSessionsMutex);
        // The sessions' mutex is released at the end of this block, before the sizes' mutex is
        // taken, which keeps to the rule of one map mutex at a time.
        if (timeStampTriggerSessions.count(activeItem) != 0) {
            TAMSA_RAISE(tamsaerr_rsrcReserved).add("func", func).raise();
        }
    }
    std::lock_guard<std::mutex> sizes(timeStampBufferSizesMutex);
    // Replaces an earlier size for the same text. The entry stays until a reset clears the map,
    // after which the default applies again.
    timeStampBufferSizes[activeItem] = value;
}

// Expects sessionLock to be held by the caller. The first cases come from the session or the board
// and ignore the active item; the rest name an instance and read from the service.
void Pxi410Session::lockless_getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value)
{
    requireValue(value);
    switch (attribute) {
    case TAMSA_ATTR_RESERVED_INT32:
        *value = -1;
        return;
    // The unsigned number keeps its bits, so one above 0x7FFFFFFF shows as negative: 0xFFFFFFFF
    // reads as -1. The device id is converted the same way.
    case TAMSA_ATTR_SERIAL_NUMBER:
        *value = static_cast<ViInt32>(deviceInfo.serial_number);
        return;
    case TAMSA_ATTR_DEVICE_ID:
        *value = static_cast<ViInt32>(deviceInfo.device_id);
        return;
    case TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE:
        *value = static_cast<ViInt32>(device->getTerminalStatePxiTrig());
        return;
    case TAMSA_ATTR_PFI_TERMINAL_STATE:
        *value = static_cast<ViInt32>(device->getTerminalStatePfi());
        return;
    case TAMSA_ATTR_1588_PORT_STATE:
        getInt32OrDefault(activeItem, attribute, kPortStateMissing, value);
        return;
    case TAMSA_ATTR_AVAILABLE_TIMESTAMPS: {
        // Only a terminal has waiting time stamps; as for the buffer size.
        if (activeItem == nullptr) {
            TAMSA_RAISE(tamsaerr_terminalNotSpecified).add("func", "getAttributeViInt32").raise();
        }
        // Counts into a local so that a failing driver call leaves the caller's value unchanged.
        ViInt32 count = 0;
        getAvailableTimestamps(activeItem, count);
        *value = count;
        return;
    }
    case TAMSA_ATTR_TIMESTAMP_RESOLUTION:
        *value = kTimeStampResolution;
        return;
    case TAMSA_ATTR_1588_LOCAL_CLOCK_CLASS:
        getInt32OrDefault(activeItem, attribute, kClockClassMissing, value);
        return;
    case TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY:
        getInt32OrDefault(activeItem, attribute, kClockAccuracyMissing, value);
        return;
    // Follows the active reference even when the caller names an item. While the board runs free,
    // the name handed on is empty.
    case TAMSA_ATTR_UTC_OFFSET:
        TidexSession::getAttributeViInt32(getActiveTimeReference().c_str(), attribute, value);
        return;
    // Also ignores the active item. The key is looked up for the active reference, and an empty
    // key means that this reference has no such attribute.
    case TAMSA_ATTR_LAST_SYNC_ID: {
        const std::string active = getActiveTimeReference();
        const std::string key = getAttrData(*this, active, attribute);
        if (key.empty()) {
            TAMSA_RAISE(tamsaerr_nsupAttr).add("func", "lockless_getAttributeViInt32").raise();
        }
        // A null value leaves the caller's, as every time-reference read.
        ViInt32 id = *value;
        getTrAttr(active, key, id);
        *value = id;
        return;
    }
    default:
        TidexSession::getAttributeViInt32(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                          value);
        return;
    }
}

void Pxi410Session::lockless_setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value)
{
    // The listed ids are refused whatever the value or item. Those not listed go to the base
    // handler, which decides for itself whether they can be written.
    switch (attribute) {
    case TAMSA_ATTR_RESERVED_INT32:
    case TAMSA_ATTR_SERIAL_NUMBER:
    case TAMSA_ATTR_DEVICE_ID:
    case TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE:
    case TAMSA_ATTR_PFI_TERMINAL_STATE:
    case TAMSA_ATTR_AVAILABLE_TIMESTAMPS:
    case TAMSA_ATTR_TIMESTAMP_RESOLUTION:
    case TAMSA_ATTR_1588_TIME_SOURCE:
    case TAMSA_ATTR_LAST_SYNC_ID:
        raiseReadonly("lockless_setAttributeViInt32");
    case TAMSA_ATTR_UTC_OFFSET:
        TidexSession::setAttributeViInt32(getActiveTimeReference().c_str(), attribute, value);
        return;
    default:
        TidexSession::setAttributeViInt32(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                          value);
        return;
    }
}

void Pxi410Session::getAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64* value)
{
    requireValue(value);
    SharedLock lock(sessionLock);
    switch (attribute) {
    case TAMSA_ATTR_OSCILLATOR_VOLTAGE:
        *value = device->getOscillatorVoltage();
        return;
    // The active reference's correction is returned in seconds: 250 ns at the service reads as
    // 2.5e-7. Without an active reference there is nothing to correct, and the answer is 0.
    case TAMSA_ATTR_CORRECTION_NANOS: {
        const std::string active = getActiveTimeReference();
        if (active.empty()) {
            *value = 0.0;
            return;
        }
        // Starting from 0 makes a null value read as no correction; the division then never works
        // on what the caller's variable held.
        ViReal64 nanos = 0.0;
        TidexSession::getAttributeViReal64(active.c_str(), attribute, &nanos);
        *value = nanos / kNanosPerSecond;
        return;
    }
    default:
        TidexSession::getAttributeViReal64(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                           value);
        return;
    }
}

void Pxi410Session::setAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64 value)
{
    static const char* const func = "setAttributeViReal64";
    // Not a number has no nanoseconds to limit or convert.
    if (attribute == TAMSA_ATTR_CORRECTION_NANOS && std::isnan(value)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    SharedLock lock(sessionLock);
    switch (attribute) {
    case TAMSA_ATTR_OSCILLATOR_VOLTAGE:
        device->setOscillatorVoltage(value);
        return;
    case TAMSA_ATTR_CORRECTION_NANOS: {
        const std::string active = getActiveTimeReference();
        // A correction is stored with an instance, so without an active one there is nowhere to
        // write it. The read answers 0 in the same state, but the write fails.
        if (active.empty()) {
            TAMSA_RAISE(tamsaerr_trAttrNotFound)
                .add("func", func)
                .add("msg", "Attribute not writable when time reference is free running")
                .raise();
        }
        // Limits before the cast, since converting a double outside the range of int64_t is
        // undefined; infinities end at the limits too. Not a number must be refused earlier,
        // because fmin would return the limit in its place.
        const double nanos = std::fmax(-kCorrectionLimit, std::fmin(kCorrectionLimit, value * kNanosPerSecond));
        // The cast drops the fraction toward zero: 1.5e-6 s becomes 1500, while 2.7 ns becomes 2
        // and -2.7 ns becomes -2.
        const int64_t whole = static_cast<int64_t>(nanos);
        const std::string key = getAttrData(*this, active.c_str(), attribute, TidexAttrData::ViReal64Type);
        // Goes to the manager directly as decimal text, such as "1500", so the service gets a
        // whole number and not a formatted double.
        manager->setTrAttr(active, key, std::to_string(whole));
        return;
    }
    default:
        TidexSession::setAttributeViReal64(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                           value);
        return;
    }
}

void Pxi410Session::getAttributeViString(ViConstString terminalName, ViAttr attribute, std::string& valueString)
{
    SharedLock lock(sessionLock);
    // Collected in a local and copied out at the end, so a read that fails leaves the caller's
    // string as it was.
    std::string result;
    switch (attribute) {
    case TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE:
    case TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE:
        result = kSyncClock;
        break;
    // Takes two steps: the service names the network interface of the instance, then the address
    // is looked up for that interface. The base read is called by qualified name because
    // sessionLock is already held.
    case TAMSA_ATTR_1588_IP_ADDRESS: {
        const std::string instance = getTimeReferenceForAttribute(terminalName, attribute);
        std::string interfaceName;
        TidexSession::getAttributeViString(instance.c_str(), TAMSA_ATTR_1588_INTERFACE, interfaceName);
        result = getIpAddress(interfaceName);
        break;
    }
    // Unlike the three clock ids below, a local clock id the service does not have yet reads as
    // empty and is no failure.
    case TAMSA_ATTR_1588_LOCAL_CLOCK_ID:
        getStringOrEmpty(terminalName, attribute, result);
        result = toLowerWithoutColons(result);
        break;
    case TAMSA_ATTR_1588_GM_CLOCK_ID:
    case TAMSA_ATTR_8021AS_LOCAL_CLOCK_ID:
    case TAMSA_ATTR_8021AS_GM_CLOCK_ID:
        TidexSession::getAttributeViString(getTimeReferenceForAttribute(terminalName, attribute).c_str(), attribute,
                                           result);
        result = toLowerWithoutColons(result);
        break;
    case TAMSA_ATTR_SELECTED_TR_TYPE:
        result = getActiveTimeReferenceType();
        break;
    case TAMSA_ATTR_SELECTED_TR: {
        result = getActiveTimeReference();
        // An empty name means no active reference; the text matches the one
        // getActiveTimeReferenceType gives for the same state.
        if (result.empty()) {
            result = "Free Running";
        }
        break;
    }
    default:
        TidexSession::getAttributeViString(getTimeReferenceForAttribute(terminalName, attribute).c_str(), attribute,
                                           result);
        break;
    }
    valueString = result;
}

void Pxi410Session::setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value)
{
    SharedLock lock(sessionLock);
    lockless_setAttributeViString(activeItem, attribute, value);
}

void Pxi410Session::lockless_setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value)
{
    static const char* const func = "lockless_setAttributeViString";
    // Needed before the switch, since the comparison below reads the text.
    requireValue(value);
    switch (attribute) {
    case TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE:
    case TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE:
        // The board has the one sync clock; naming it changes nothing.
        if (!boost::algorithm::iequals(value, kSyncClock)) {
            // Letter case is ignored, so "pxi_clk10" is accepted, but the whole text must match: a
            // full name with the alias in front is refused.
            TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
        }
        return;
    // The address is derived from the interface when read, so it has no stored value to set.
    case TAMSA_ATTR_1588_IP_ADDRESS:
        raiseReadonly(func);
    default:
        TidexSession::setAttributeViString(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                           value);
        return;
    }
}

void Pxi410Session::getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value)
{
    requireValue(value);
    SharedLock lock(sessionLock);
    lockless_getAttributeViBoolean(activeItem, attribute, value);
}

void Pxi410Session::setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value)
{
    SharedLock lock(sessionLock);
    lockless_setAttributeViBoolean(activeItem, attribute, value);
}

void Pxi410Session::lockless_getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value)
{
    requireValue(value);
    switch (attribute) {
    // The costliest read here: it asks for the priority and enabled flag of all five default
    // instances, then perhaps for the signal of one.
    case TAMSA_ATTR_TIME_REFERENCE_PRESENT:
        *value = isTimeReferencePresent() ? VI_TRUE : VI_FALSE;
        return;
    // Asked of the same reference as TAMSA_ATTR_UTC_OFFSET, so that offset and validity belong
    // together as long as the active reference does not change between the two reads.
    case TAMSA_ATTR_UTC_OFFSET_VALID:
        TidexSession::getAttributeViBoolean(getActiveTimeReference().c_str(), attribute, value);
        return;
    case TAMSA_ATTR_PLL_LOCKED:
        *value = device->getPLLIsLocked();
        return;
    default:
        TidexSession::getAttributeViBoolean(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                            value);
        return;
    }
}

void Pxi410Session::lockless_setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value)
{
    switch (attribute) {
    case TAMSA_ATTR_PLL_LOCKED:
    case TAMSA_ATTR_1588_LEAP59:
    case TAMSA_ATTR_1588_LEAP61:
    case TAMSA_ATTR_1588_TIME_TRACEABLE:
    case TAMSA_ATTR_1588_FREQUENCY_TRACEABLE:
    // The enabled flag is readable here but changes only through the time-reference operations,
    // which write it together with the priorities.
    case TAMSA_ATTR_TR_ENABLED:
        raiseReadonly("lockless_setAttributeViBoolean");
    // Written to the active reference whatever item the caller names, as the offset itself is.
    case TAMSA_ATTR_UTC_OFFSET_VALID:
        TidexSession::setAttributeViBoolean(getActiveTimeReference().c_str(), attribute, value);
        return;
    default:
        TidexSession::setAttributeViBoolean(getTimeReferenceForAttribute(activeItem, attribute).c_str(), attribute,
                                            value);
        return;
    }
}

}  // namespace tamsa
