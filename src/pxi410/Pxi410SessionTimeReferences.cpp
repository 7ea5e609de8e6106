// How the 410 session chooses its time reference: by writing the enabled
// flags and priorities of the service's five default instances, and a few
// settings of the IRIG-B and PPS instances; and IRIG-B time stamping,
// which keeps the IRIG-B instance enabled while it is set aside.
#include <mutex>
#include <shared_mutex>
#include <string>

#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalNames.h"
#include "support/Raise.h"
#include "support/qxerr.h"
#include "tidex/TidexApiAttrDict.h"

namespace tamsa {

namespace {

using SharedLock = std::shared_lock<pxi410::WriterPreferringSharedMutex>;

// Steers the choice of time reference by writing enabled flags and priorities to the service's
// instances; the board itself is not addressed here. A public method checks its arguments, takes
// both locks through TimeReferenceLocks, and then uses small helpers that rely on the caller
// holding them. The chosen instance gets kReference as the last write, after the others are set
// aside or disabled. irigTimestampingEnabled, guarded by timeReferenceMutex, ties the two features
// together: while it is true, leaving the IRIG-B reference must not disable its instance.
constexpr ViInt32 kReference = -1;
// Set aside is not disabled: the instance keeps its enabled flag and gives up being the reference.
constexpr ViInt32 kSetAside = -2;

const char* const kIrigB = "IRIG-B";

// Both locks of a time-reference operation, in the session's lock order.
class TimeReferenceLocks {
public:
    TimeReferenceLocks(pxi410::WriterPreferringSharedMutex& sessionLock, std::mutex& timeReferenceMutex)
        : shared(sessionLock), serialised(timeReferenceMutex)
    {
    }

private:
    // Members are initialised in the order declared here, whatever the initialiser list says, so
    // this order is the lock order; release runs in reverse. Swapping the two lines would swap the
    // locking.
    SharedLock shared;
    // The session lock is held shared, so it does not keep two of these operations apart. This
    // mutex does, and their sequences of writes cannot interleave.
    std::lock_guard<std::mutex> serialised;
};

}  // namespace

// Callers run this before they take the locks, so a bad type raises with no attribute written.
std::string Pxi410Session::getIrigType(ViInt32 irigType)
{
    switch (irigType) {
    case 0:
        return "DC";
    case 1:
        return "AM";
    default:
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "getIrigType").raise();
    }
}

void Pxi410Session::enableTimeReference(const std::string& instance)
{
    // The qualified name calls TidexSession's own version directly, even where this class
    // overrides it.
    TidexSession::setAttributeViBoolean(instance.c_str(), TAMSA_ATTR_TR_ENABLED, VI_TRUE);
}

void Pxi410Session::disableTimeReference(const std::string& instance)
{
    TidexSession::setAttributeViBoolean(instance.c_str(), TAMSA_ATTR_TR_ENABLED, VI_FALSE);
}

void Pxi410Session::setTimeReferencePriority(const std::string& instance, ViInt32 priority)
{
    lockless_setAttributeViInt32(instance.c_str(), TAMSA_ATTR_TR_PRIORITY, priority);
}

// Call with the time-reference locks held, since it reads irigTimestampingEnabled. With time
// stamping on, the instance gets priority -2 and stays enabled, so stamps go on; otherwise it is
// disabled.
void Pxi410Session::turnOffIrigReference()
{
    if (irigTimestampingEnabled) {
        setTimeReferencePriority(kInstanceIrigB, kSetAside);
    } else {
        disableTimeReference(kInstanceIrigB);
    }
}

// A negative status means the terminal could not be reserved. The value is meaningful after the
// instance has been enabled, which is when both callers ask.
ViInt32 Pxi410Session::getIrigReservationStatus()
{
    ViInt32 reservation = 0;
    getTrAttr(kInstanceIrigB, "meroReservationStatus", reservation);
    return reservation;
}

// Leaves no instance as reference. The first three keep their enabled flags and lose just their
// priority, while PPS is disabled.
void Pxi410Session::setTimeReferenceFreeRunning()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    setTimeReferencePriority(kInstance1588, kSetAside);
    setTimeReferencePriority(kInstance8021AS, kSetAside);
    setTimeReferencePriority(kInstanceGps, kSetAside);
    turnOffIrigReference();
    disableTimeReference(kInstancePps);
}

void Pxi410Session::setTimeReference1588OrdinaryClock()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // 1588 and 802.1AS are not left enabled together: the methods that enable one disable the
    // other first. GPS is set aside instead and keeps its enabled flag.
    disableTimeReference(kInstance8021AS);
    turnOffIrigReference();
    disableTimeReference(kInstancePps);
    setTimeReferencePriority(kInstanceGps, kSetAside);
    enableTimeReference(kInstance1588);
    setTimeReferencePriority(kInstance1588, kReference);
}

void Pxi410Session::setTimeReference8021AS()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    disableTimeReference(kInstance1588);
    turnOffIrigReference();
    disableTimeReference(kInstancePps);
    setTimeReferencePriority(kInstanceGps, kSetAside);
    enableTimeReference(kInstance8021AS);
    setTimeReferencePriority(kInstance8021AS, kReference);
}

void Pxi410Session::setTimeReferenceGPS()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // Both network protocols are set aside, not disabled, so one that was started stays enabled
    // while GPS is the reference.
    setTimeReferencePriority(kInstance1588, kSetAside);
    setTimeReferencePriority(kInstance8021AS, kSetAside);
    turnOffIrigReference();
    disableTimeReference(kInstancePps);
    enableTimeReference(kInstanceGps);
    setTimeReferencePriority(kInstanceGps, kReference);
}

// Enables the protocol without writing a priority, so the instance returns with the one it last
// had. After setTimeReferenceFreeRunning that is -2, and it runs without being the reference.
void Pxi410Session::start1588()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    disableTimeReference(kInstance8021AS);
    enableTimeReference(kInstance1588);
}

void Pxi410Session::start8021AS()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    disableTimeReference(kInstance1588);
    enableTimeReference(kInstance8021AS);
}

void Pxi410Session::stop1588()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // The priority stays as it was; a later start1588 brings it back into effect.
    disableTimeReference(kInstance1588);
}

void Pxi410Session::stop8021AS()
{
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    disableTimeReference(kInstance8021AS);
}

void Pxi410Session::setTimeReferenceIRIG(ViInt32 irigType, ViConstString terminalName)
{
    // Type and terminal are checked before the locks are taken, so a bad argument leaves the
    // current reference alone.
    const std::string mode = getIrigType(irigType);
    // IRIG-B comes in on PFI0 alone.
    if (!isPfi0OfThisDevice(terminalName)) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "setTimeReferenceIRIG").raise();
    }
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // The mode is written while the instance is disabled. It is then enabled at priority -2, so it
    // cannot take over before its terminal is known to be reserved.
    disableTimeReference(kInstanceIrigB);
    lockless_setAttributeViString(kInstanceIrigB, TAMSA_ATTR_IRIG_MODE, mode.c_str());
    setTimeReferencePriority(kInstanceIrigB, kSetAside);
    enableTimeReference(kInstanceIrigB);
    // Time stamping reserved the terminal already and checked it then.
    if (!irigTimestampingEnabled) {
        qxerr_Status meroReservationStatus = QXERR_STATUS_INIT;
        qxerr_setCode(&meroReservationStatus, getIrigReservationStatus());
        if (meroReservationStatus.code < 0) {
            // The other instances have not been touched yet, so on failure their flags and
            // priorities are still those from before the call.
            disableTimeReference(kInstanceIrigB);
            TAMSA_RAISE(meroReservationStatus.code).add("func", "setTimeReferenceIRIG").raise();
        }
    }
    // With the terminal secured, the rest step back. PPS is set aside here and not disabled,
    // unlike in the GPS and network methods.
    setTimeReferencePriority(kInstance1588, kSetAside);
    setTimeReferencePriority(kInstance8021AS, kSetAside);
    setTimeReferencePriority(kInstanceGps, kSetAside);
    setTimeReferencePriority(kInstancePps, kSetAside);
    setTimeReferencePriority(kInstanceIrigB, kReference);
}

void Pxi410Session::setTimeReferencePPS(ViConstString terminalName, ViBoolean useManualTime,
                                        ViUInt32 initialTimeSeconds, ViUInt32 initialTimeNanoseconds,
                                        ViUInt16 initialTimeFractionalNanoseconds)
{
    // Completes a short name: "PFI1" becomes "/<alias>/PFI1", while a name that starts with "/"
    // stays as given. A null name raises here.
    const std::string full = getFullTerminalName(pxi410::terminalName(terminalName));
    if (!isValidTerminal(full)) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("msg", "unknown terminal").add("terminal", full).raise();
    }
    // The service is given the path of the terminal's file, not its name: "PXI_Trig3" becomes the
    // interface path followed by ".trig3".
    const std::string path = getTerminalFilePath(full);
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // Disabled first, so that terminal and initial time change together and take effect at the
    // enable below.
    disableTimeReference(kInstancePps);
    const char* const pps = kInstancePps;
    lockless_setAttributeViString(pps, TAMSA_ATTR_PPS_TERMINAL, path.c_str());
    lockless_setAttributeViBoolean(pps, TAMSA_ATTR_PPS_USE_MANUAL_TIME, useManualTime);
    // The service keeps the initial time in signed attributes: seconds and
    // nanoseconds above 2^31 - 1 go out as their 32-bit signed value.
    lockless_setAttributeViInt32(pps, TAMSA_ATTR_PPS_INITIAL_TIME_SECONDS, static_cast<ViInt32>(initialTimeSeconds));
    lockless_setAttributeViInt32(pps, TAMSA_ATTR_PPS_INITIAL_TIME_NANOSECONDS,
                                 static_cast<ViInt32>(initialTimeNanoseconds));
    // This one starts as 16 bits, at most 65535, so it fits the signed attribute unchanged.
    lockless_setAttributeViInt32(pps, TAMSA_ATTR_PPS_INITIAL_TIME_FRACTIONAL_NANOSECONDS,
                                 static_cast<ViInt32>(initialTimeFractionalNanoseconds));
    setTimeReferencePriority(kInstancePps, kSetAside);
    enableTimeReference(kInstancePps);
    // The service reports whether the terminal could be had; no report
    // counts as available.
    bool available = true;
    getTrAttr(kInstancePps, "terminalAvailable", available);
    // Checked before the other instances are set aside: a terminal that cannot be had costs the
    // caller PPS, not the reference in use.
    if (!available) {
        disableTimeReference(kInstancePps);
        TAMSA_RAISE(tamsaerr_rsrcUnavailable).add("func", "setTimeReferencePPS").raise();
    }
    setTimeReferencePriority(kInstance1588, kSetAside);
    setTimeReferencePriority(kInstance8021AS, kSetAside);
    setTimeReferencePriority(kInstanceGps, kSetAside);
    turnOffIrigReference();
    setTimeReferencePriority(kInstancePps, kReference);
}

void Pxi410Session::enableIRIGTimestamping(ViInt32 irigType, ViConstString terminalName)
{
    static const char* const func = "enableIRIGTimestamping";
    const std::string mode = getIrigType(irigType);
    // Kept as a flag because the right error depends on the active reference, which can be read
    // reliably only under the locks.
    const bool onPfi0 = isPfi0OfThisDevice(terminalName);
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    if (getActiveTimeReferenceType() == kIrigB) {
        // The IRIG-B reference runs on PFI0 and stamps there already.
        if (!onPfi0) {
            TAMSA_RAISE(tamsaerr_rsrcReserved).add("func", func).raise();
        }
        // The running reference keeps its mode; irigType was checked but is not applied. The flag
        // alone makes a later switch to another reference keep the instance enabled.
        irigTimestampingEnabled = true;
        return;
    }
    if (!onPfi0) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    lockless_setAttributeViString(kInstanceIrigB, TAMSA_ATTR_IRIG_MODE, mode.c_str());
    // Priority -2 before the enable lets the instance stamp without becoming the reference.
    setTimeReferencePriority(kInstanceIrigB, kSetAside);
    enableTimeReference(kInstanceIrigB);
    qxerr_Status meroReservationStatus = QXERR_STATUS_INIT;
    qxerr_setCode(&meroReservationStatus, getIrigReservationStatus());
    if (meroReservationStatus.code < 0) {
        // On a first call the flag is still false and this disables the instance. If an earlier
        // call had turned time stamping on, it is set aside and stays enabled.
        turnOffIrigReference();
        TAMSA_RAISE(tamsaerr_destTerminalInUse).add("func", func).raise();
    }
    // Set after the reservation has succeeded, so a failed call leaves the flag as it found it.
    irigTimestampingEnabled = true;
}

void Pxi410Session::disableIRIGTimestamping(ViConstString terminalName)
{
    // Another terminal has no IRIG-B time stamping to stop, so the call succeeds without effect; a
    // null name still raises.
    if (!isPfi0OfThisDevice(terminalName)) {
        return;
    }
    const TimeReferenceLocks locks(sessionLock, timeReferenceMutex);
    // Must come before turnOffIrigReference: with the flag still true, that would set the instance
    // aside and leave it enabled. If IRIG-B is the reference, the cleared flag lets the next
    // switch away disable it.
    irigTimestampingEnabled = false;
    // A running IRIG-B reference keeps its instance.
    if (getActiveTimeReferenceType() != kIrigB) {
        turnOffIrigReference();
    }
}

}  // namespace tamsa
