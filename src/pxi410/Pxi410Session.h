#pragma once

// The session of one 410 or 410H timing module: a time-reference session
// whose manager speaks to the service under the module's alias, plus the
// board's driver proxy, a factory of terminal proxies, the route library
// with one pair of route sessions and the per-terminal resources.
//
// Locks: every operation that touches the board, the service or the maps
// holds sessionLock shared for its whole length; reset holds it
// exclusively. The lock prefers the writer, so no path takes it twice; an
// operation that needs another's result under the lock calls a form that
// takes none. Lock order: sessionLock, then the process-wide reset mutex,
// then each map mutex one after another (reset); sessionLock, then
// timeReferenceMutex; sessionLock, then one map mutex, then the terminal
// cache's mutex or the process-wide time-stamping claims' mutex, never
// both; a time-stamping use's end is taken under the map mutex and before
// the claims' mutex. The naming operations read only deviceInfo and take
// no lock.
//
// The operations are spread over several sources by topic: life cycle and
// reset (Pxi410Session.cpp), creation from a device entry
// (Pxi410SessionCreate.cpp), terminal naming and the terminal cache
// (Pxi410SessionTerminals.cpp), board time and readings
// (Pxi410SessionTime.cpp).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pxi410/DeviceInterface.h"
#include "pxi410/Pxi410DeviceInfo.h"
#include "pxi410/TerminalInterface.h"
#include "pxi410/WriterPreferringSharedMutex.h"
#include "support/mero/RouteSessionPair.h"
#include "support/mero/loadMeroLib.h"
#include "tidex/TidexSession.h"
#include "tidex/TidexVocabulary.h"

namespace qxjsonconfig {
class DeviceEntry;
}

namespace tamsa {

namespace pxi410 {
class TimeStampTriggerSession;
class ClockSession;
class FutureTimeEventSession;
}  // namespace pxi410

class Pxi410Session : public TidexSession {
public:
    // The default time-reference instances of every 410.
    static constexpr const char* kInstance1588 = default1588TrId;
    static constexpr const char* kInstance8021AS = default8021ASTrId;
    static constexpr const char* kInstanceIrigB = defaultIrigTrId;
    static constexpr const char* kInstanceGps = defaultGpsTrId;
    static constexpr const char* kInstancePps = defaultPpsTrId;

    // Takes ownership of everything passed at the call, also when it fails;
    // then opens the immediate and the ordinary route session.
    Pxi410Session(std::unique_ptr<pxi410::DeviceInterface> device, const Pxi410DeviceInfo& deviceInfo,
                  std::unique_ptr<pxi410::TerminalInterface::Factory> terminalFactory,
                  std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> meroLibrary,
                  std::unique_ptr<qxtidex::ManagerInterface> manager);
    // Takes no lock: it runs once no operation holds a reference.
    ~Pxi410Session() override;

    // What the session copied of its device entry; never changes.
    const Pxi410DeviceInfo& getDeviceInfo() const noexcept { return deviceInfo; }

    // Under the exclusive lock and the process-wide reset mutex: clears the
    // maps, brings the service down, renews the route sessions, resets the
    // board between the route library's initiate and complete calls and
    // brings the service up. A failed step ends it; the steps done stay.
    // The time-stamping uses end before the lock is taken, since a read
    // waiting on one holds the lock.
    void reset() override;
    // The handle has gone: the time-stamping uses end at once, though a
    // read in flight keeps the session a while.
    void handleClosed() noexcept override;
    // Nothing to do; no lock, no failure.
    void enableGPSTimestamping() override;
    void disableGPSTimestamping() override;

    // Attributes.
    // (Pxi410SessionAttributes.cpp) A few ids are answered by the board,
    // the device entry or the session; every other one is handed to the
    // time-reference handler of the same type for the instance that
    // getTimeReferenceForAttribute names, and a few for the active time
    // reference whatever the active item. The public forms hold
    // sessionLock shared; a NULL value pointer fails before the lock.
    void getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value) override;
    void setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value) override;
    void getAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64* value) override;
    void setAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64 value) override;
    void getAttributeViString(ViConstString terminalName, ViAttr attribute, std::string& valueString) override;
    void setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value) override;
    void getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value) override;
    void setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value) override;

    // The first instance, in the service's order, that is enabled and not
    // set aside (priority -2); empty when the board runs free. Takes no
    // lock.
    virtual std::string getActiveTimeReference();
    // The attribute operations without the lock, for operations that hold
    // sessionLock already.
    virtual void lockless_getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value);
    virtual void lockless_setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value);
    virtual void lockless_setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value);
    virtual void lockless_getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value);
    virtual void lockless_setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value);

    // The instance an attribute is handed on for: a non-empty active item
    // unchanged; for a NULL or empty one the default instance of the id,
    // or the empty name for ids that have none.
    static std::string getTimeReferenceForAttribute(ViConstString activeItem, ViAttr attribute);

    // Time references.
    // (Pxi410SessionTimeReferences.cpp) Each holds sessionLock shared,
    // then timeReferenceMutex, for its whole length; the argument checks
    // come before both and before any write. A reference is chosen by
    // writing the enabled flags and priorities of the five default
    // instances: -1 to the one made the reference, -2 to those set aside.
    void setTimeReferenceFreeRunning() override;
    void setTimeReference1588OrdinaryClock() override;
    void setTimeReference8021AS() override;
    void setTimeReferenceGPS() override;
    void setTimeReferenceIRIG(ViInt32 irigType, ViConstString terminalName) override;
    void setTimeReferencePPS(ViConstString terminalName, ViBoolean useManualTime, ViUInt32 initialTimeSeconds,
                             ViUInt32 initialTimeNanoseconds, ViUInt16 initialTimeFractionalNanoseconds) override;
    void start1588() override;
    void stop1588() override;
    void start8021AS() override;
    void stop8021AS() override;
    void enableIRIGTimestamping(ViInt32 irigType, ViConstString terminalName) override;
    void disableIRIGTimestamping(ViConstString terminalName) override;

    // The IRIG mode text of an IRIG type: 0 "DC", 1 "AM".
    static std::string getIrigType(ViInt32 irigType);

protected:
    // Attributes: the session's own answers.
    bool isTimeReferencePresent();
    // The type name of the active reference, "Free Running" without one.
    std::string getActiveTimeReferenceType();
    // The time-reference read, or the fallback while the service has no
    // value for it.
    void getInt32OrDefault(ViConstString activeItem, ViAttr attribute, ViInt32 fallback, ViInt32* value);
    void getStringOrEmpty(ViConstString activeItem, ViAttr attribute, std::string& value);

    // Time references: single steps, each one service write, called with
    // sessionLock shared and timeReferenceMutex held.
    void enableTimeReference(const std::string& instance);
    void disableTimeReference(const std::string& instance);
    void setTimeReferencePriority(const std::string& instance, ViInt32 priority);
    // While IRIG-B time stamping is on, IRIG-B_1 is only set aside and
    // stays enabled; otherwise it is disabled.
    void turnOffIrigReference();
    // The route library's status of the IRIG-B terminal's reservation, as
    // the service reports it; 0 while it reports none.
    ViInt32 getIrigReservationStatus();

public:

    // Board time and readings.
    void getTime(ViUInt32* timeSeconds, ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds) override;
    void setTime(ViInt32 timeSource, ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                 ViUInt16 timeFractionalNanoseconds) override;
    void resetFrequency() override;
    // Takes no lock.
    void revisionQuery(ViChar* driverRevision, ViChar* firmwareRevision) override;
    void readCurrentTemperature(ViReal64* temperature) override;
    void getExtCalLastTemp(ViReal64* temp) override;
    void getExtCalLastDateAndTime(ViInt32* year, ViInt32* month, ViInt32* day, ViInt32* hour,
                                  ViInt32* minute) override;
    void getVelocity(ViReal64* eastVelocity, ViReal64* northVelocity, ViReal64* upVelocity) override;
    void getLocation(ViReal64* latitude, ViReal64* longitude, ViReal64* altitude) override;
    void readLastGPSTimestamp(ViUInt32* timestampSeconds, ViUInt32* timestampNanoseconds,
                              ViUInt16* timestampFractionalNanoseconds, ViUInt32* gpsSeconds,
                              ViUInt32* gpsNanoseconds, ViUInt16* gpsFractionalNanoseconds) override;
    void readLastIRIGTimestamp(ViConstString terminal, ViUInt32* timestampSeconds, ViUInt32* timestampNanoseconds,
                               ViUInt16* timestampFractionalNanoseconds, ViUInt32* irigbSeconds,
                               ViUInt32* irigbNanoseconds, ViUInt16* irigbFractionalNanoseconds) override;

    // Terminal naming. A full name is "/" alias "/" terminal; the terminal
    // part is the text after the last "/", the device part the text
    // between the first character and the last "/".
    // A name that does not begin with "/" gets "/" alias "/" in front.
    std::string getFullTerminalName(const std::string& name) const;
    static std::string getTerminalPart(const std::string& name);
    // The device part equals the alias byte for byte.
    bool isTerminalOnThisDevice(const std::string& name) const;
    // On this device, and a PXI_Trig or PXI_Star line (both models).
    bool isBackplaneTriggerTerminal(const std::string& name) const;
    // A PFI or PXI_Trig terminal, or a PXI_Star line on the 410 (not the
    // 410H), whatever the device part.
    bool isValidTerminal(const std::string& name) const;
    // Fails with tamsaerr_terminalInvalid, naming the operation and the
    // terminal, unless isValidTerminal holds: a name the board lacks never
    // reaches the route library or the driver.
    void requireValidTerminal(const std::string& name, const char* func) const;
    // PFI0 of this board, in either case, bare or full.
    bool isPfi0OfThisDevice(const char* name) const;
    // interface_path "." and the lower-cased terminal part, "pfi..." as it
    // is and "pxi_..." without "pxi_"; any other part fails with
    // tamsaerr_terminalInvalid.
    std::string getTerminalFilePath(const std::string& name) const;
    // The one proxy of the process on the terminal's file, opened by this
    // session's factory when none lives.
    std::shared_ptr<pxi410::TerminalInterface> getTerminal(const std::string& name);
    // Time-stamp records waiting on the terminal.
    void getAvailableTimestamps(const char* name, ViInt32& count);

    // Terminal sub-sessions.
    // (Pxi410SessionSubSessions.cpp) Each use of a terminal is kept under
    // the name exactly as the caller gave it; a second clock under a
    // registered name, or time stamping of a terminal that has it already
    // under any name or in any session of the process, is refused
    // (tamsaerr_rsrcReserved); a second event is written on the first
    // one's output. "AllConnected" ends every use of a kind as its name
    // would and reports the first failure. Times join seconds and
    // nanoseconds; fractional nanoseconds are below the board's
    // resolution.
    void createClock(ViConstString terminal, ViUInt32 highTicks, ViUInt32 lowTicks, ViUInt32 startTimeSeconds,
                     ViUInt32 startTimeNanoseconds, ViUInt16 startTimeFractionalNanoseconds,
                     ViUInt32 stopTimeSeconds, ViUInt32 stopTimeNanoseconds,
                     ViUInt16 stopTimeFractionalNanoseconds) override;
    void clearClock(ViConstString terminal) override;
    void createFutureTimeEvent(ViConstString terminal, ViInt32 outputLevel, ViUInt32 timeSeconds,
                               ViUInt32 timeNanoseconds, ViUInt16 timeFractionalNanoseconds) override;
    void clearFutureTimeEvents(ViConstString terminal) override;
    // Takes no lock of its own.
    void enableTimeStampTrigger(ViConstString terminal, ViInt32 activeEdge) override;
    void enableTimeStampTriggerWithDecimation(ViConstString terminal, ViInt32 activeEdge,
                                              ViUInt32 decimationCount) override;
    void disableTimeStampTrigger(ViConstString terminal) override;
    // Takes no lock of its own.
    void readTriggerTimeStamp(ViConstString terminal, ViReal64 timeout, ViUInt32* timeSeconds,
                              ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds,
                              ViInt32* detectedEdge) override;
    // The time-out bounds the whole read; what came before a time-out stays
    // in the buffers and is counted in timestampsRead.
    // A use that ends while the read waits (a disable, "AllConnected",
    // reset or close) wakes it: it fails with tamsaerr_rsrcNotReserved, and
    // the stamps it took before stay counted.
    void readMultipleTriggerTimeStamp(ViConstString terminal, ViUInt32 timestampsToRead, ViReal64 timeout,
                                      ViUInt32* timeSecondsBuffer, ViUInt32* timeNanosecondsBuffer,
                                      ViUInt16* timeFractionalNanosecondsBuffer, ViInt32* detectedEdgeBuffer,
                                      ViUInt32* timestampsRead) override;

    // Signal routing.
    // (Pxi410SessionRouting.cpp) Immediate routes of the immediate route
    // session between full terminal names; the session keeps no record of
    // them.
    void connectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal, ViConstString syncClock,
                              ViInt32 invert, ViInt32 updateEdge) override;
    void disconnectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    void connectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    // A bare destination PXI_Clk10 is the board's PXI_Clk10_In.
    void disconnectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    // At least one end "AllConnected": every immediate route of the device,
    // from the source or to the destination. Under the caller's lock.
    void disconnectAllConnected(const std::string& srcTerminal, const std::string& destTerminal);

    // Frequency measurement.
    // (Pxi410SessionFrequency.cpp) On time stamping of the terminal's edges
    // with the edge code 0, one stamp at a time and at most 5 s each; it
    // takes no lock of its own, each operation it uses takes the session
    // lock. Outputs stay 0 on any failure.
    void measureFrequency(ViConstString srcTerminal, ViReal64 duration, ViReal64* actualDuration,
                          ViReal64* frequency, ViReal64* error) override;
    void measureFrequencyEx(ViConstString srcTerminal, ViReal64 duration, ViUInt32 decimationCount,
                            ViReal64* actualDuration, ViReal64* frequency, ViReal64* frequencyError) override;
    // Stamps until their span from the second stamp reaches the duration;
    // count = the intervals after the reference times the decimation.
    // Time stamping is disabled again on every path past its enabling.
    void measureFrequencyAlgorithm(ViConstString srcTerminal, ViUInt32 decimationCount, double& actualDuration,
                                   uint64_t& count, double duration);
    // count / actualDuration; 0 without intervals or span.
    void computeFrequency(uint64_t count, double& frequency, double actualDuration);
    // The change of the frequency a span one resolution tick shorter gives;
    // 0 for a span of one tick or less.
    void computeFrequencyError(uint64_t count, double& frequencyError, double actualDuration);

protected:
    // Ends every time-stamping use as its disable would, failures dropped,
    // and refuses every read from then on, until as many
    // acceptTimeStampReads: a use made meanwhile has no read to wait for.
    // Takes the map mutex only, so that it never waits for the session lock.
    void endTimeStampingUses() noexcept;
    void acceptTimeStampReads() noexcept;

    std::unique_ptr<pxi410::DeviceInterface> device;
    Pxi410DeviceInfo deviceInfo;
    std::unique_ptr<pxi410::TerminalInterface::Factory> terminalFactory;
    std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> meroLibrary;
    qxmeroapi::dynlib::MeroLib* meroLib;  // inside meroLibrary
    std::unique_ptr<mero::RouteSessionPair> routeSessions;

    // Keyed by the terminal name exactly as the caller passed it; each map
    // only under its own mutex.
    std::mutex timeStampTriggerSessionsMutex;
    std::unordered_map<std::string, std::shared_ptr<pxi410::TimeStampTriggerSession>> timeStampTriggerSessions;
    int timeStampReadsRefused = 0;  // under timeStampTriggerSessionsMutex
    std::mutex clockSessionsMutex;
    std::unordered_map<std::string, std::shared_ptr<pxi410::ClockSession>> clockSessions;
    std::mutex futureTimeEventSessionsMutex;
    std::unordered_map<std::string, std::shared_ptr<pxi410::FutureTimeEventSession>> futureTimeEventSessions;
    // Absent means 1000.
    std::mutex timeStampBufferSizesMutex;
    std::unordered_map<std::string, int32_t> timeStampBufferSizes;

    pxi410::WriterPreferringSharedMutex sessionLock;
    std::mutex timeReferenceMutex;
    bool irigTimestampingEnabled = false;
};

// The session of the matched device entry, owned by the caller. Reads the
// persistent "serial_number" (hexadecimal), the run-time "interface_path",
// the persistent "alias" and "device_id", opens the device node, loads the
// route library and creates the manager for "sync://localhost/" + alias.
// Everything made before a failure is released again.
std::unique_ptr<Pxi410Session> createPxi410Session(const qxjsonconfig::DeviceEntry& entry);

}  // namespace tamsa
