#pragma once

// The session behind a handle opened on a 220T clock router. It owns the
// module's register proxy (and so its device file) and the loaded
// route-management library, keeps the module's identity, and leaves the
// work to its experts, which reach one another through the session as
// their expert manager.
//
// One plain mutex serialises the operations; the revision query, the
// software trigger, measureFrequencyEx (which locks through
// measureFrequency) and the expert getters take no lock, so a trigger can
// be sent while a measurement holds the session. No operation that holds
// the mutex calls another locking operation of the session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "api/Session.h"
#include "pxie220t/ClockGenerationExpert.h"
#include "pxie220t/DriverExpert.h"
#include "pxie220t/PrivilegeExpert.h"
#include "pxie220t/RegisterAttributeHelper.h"
#include "pxie220t/RoutingExpert.h"
#include "pxie220t/TerminalExpert.h"
#include "pxie220t/iExpertManager.h"
#include "support/mero/loadMeroLib.h"

namespace qxjsonconfig {
class DeviceEntry;
}

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa {

struct Pxie220tDeviceInfo {
    // Also the device name the route library knows the module by.
    std::string alias;
    uint32_t deviceId = 0;
    uint32_t serialNumber = 0;
};

class Pxie220tSession : public Session, public pxie220t::iExpertManager {
public:
    using MeroLibrary = qxmeroapi::dynlib::MeroLibrary;

    // The session of the module a device entry describes: loads the route
    // library with all its entry points, opens the run-time
    // "interface_path", reads the persistent "serial_number" (hexadecimal,
    // as a stream reads it), "alias" and "device_id". A failure releases
    // whatever was made, in reverse order, and is thrown.
    static std::unique_ptr<Pxie220tSession> create(const qxjsonconfig::DeviceEntry& entry);

    // Takes both owners from the start: when a step fails, the experts built
    // are destroyed in reverse, then the library is unloaded and the device
    // file closed.
    Pxie220tSession(std::unique_ptr<tamsa220::iInterfaceProxy_tamsa> proxy, Pxie220tDeviceInfo deviceInfo,
                    std::unique_ptr<MeroLibrary> routeLibrary);
    // The experts go first (the immediate route session while the library
    // is loaded), then the library, then the device file.
    ~Pxie220tSession() override;
    // The lock of the module's sync-clock routes, which sessions of the
    // module hold across their driver and route-library calls.
    bool holdForEnd(std::chrono::steady_clock::time_point until) noexcept override;

    void revisionQuery(ViChar* driverRevision, ViChar* firmwareRevision) override;
    void sendSoftwareTrigger(ViConstString srcTerminal) override;
    void connectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal, ViConstString syncClock,
                              ViInt32 invert, ViInt32 updateEdge) override;
    void disconnectTrigTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    void connectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    void disconnectClkTerminals(ViConstString srcTerminal, ViConstString destTerminal) override;
    void connectSWTrigToTerminal(ViConstString srcTerminal, ViConstString destTerminal, ViConstString syncClock,
                                 ViInt32 invert, ViInt32 updateEdge, ViReal64 delay) override;
    void disconnectSWTrigFromTerminal(ViConstString srcTerminal, ViConstString destTerminal) override;
    void measureFrequency(ViConstString srcTerminal, ViReal64 duration, ViReal64* actualDuration,
                          ViReal64* frequency, ViReal64* error) override;
    // decimationCount is not used.
    void measureFrequencyEx(ViConstString srcTerminal, ViReal64 duration, ViUInt32 decimationCount,
                            ViReal64* actualDuration, ViReal64* frequency, ViReal64* frequencyError) override;
    void readCurrentTemperature(ViReal64* temperature) override;
    void getExtCalLastTemp(ViReal64* temp) override;
    void getExtCalLastDateAndTime(ViInt32* year, ViInt32* month, ViInt32* day, ViInt32* hour,
                                  ViInt32* minute) override;
    // Under all four privileges, between the route library's initiate and
    // complete calls on a route session of its own.
    void reset() override;

    // The attributes: the item name is not read.
    void getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value) override;
    void setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value) override;
    void getAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64* value) override;
    void setAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64 value) override;
    void getAttributeViString(ViConstString terminalName, ViAttr attribute, std::string& valueString) override;
    void setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value) override;
    void getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value) override;
    void setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value) override;

    pxie220t::iTerminalExpert* getTerminalExpert() override;
    pxie220t::iPrivilegeExpert* getPrivilegeExpert() override;
    pxie220t::iRoutingExpert* getRoutingExpert() override;
    pxie220t::iClockGenerationExpert* getClockGenerationExpert() override;

    // The DAC of the two voltage attributes the register proxy serves:
    // 1150106 DAC 3, 1150107 DAC 2.
    static uint32_t getDacForAttribute(uint32_t attribute);
    // DACs 0 and 1: 8-bit codes over 3.825 V; DACs 2 and 3: 16-bit codes
    // over 4.096 V. Rounded half away from zero; a code out of range or a
    // value that is not a number is tamsaerr_invParameter.
    static uint16_t getDacValueFromVolts(uint32_t dac, double volts);
    static double getDacVoltsFromValue(uint32_t dac, uint16_t code);

private:
    // One row serves an attribute id, or a range of them, for one type.
    template <class Value, class Input>
    struct AttributeRow;
    using Int32Row = AttributeRow<ViInt32, ViInt32>;
    using Real64Row = AttributeRow<ViReal64, ViReal64>;
    using StringRow = AttributeRow<std::string, ViConstString>;
    using BooleanRow = AttributeRow<ViBoolean, ViBoolean>;
    static std::span<const Int32Row> int32Rows();
    static std::span<const Real64Row> real64Rows();
    static std::span<const StringRow> stringRows();
    static std::span<const BooleanRow> booleanRows();
    // Under the session mutex; an id without a row is tamsaerr_nsupAttr,
    // a write the row refuses tamsaerr_attrReadonly or tamsaerr_nsupAttr,
    // each with "func".
    template <class Row, class Value>
    void readAttribute(std::span<const Row> rows, ViAttr attribute, Value& value, const char* func);
    template <class Row, class Input>
    void writeAttribute(std::span<const Row> rows, ViAttr attribute, Input value, const char* func);

    // The output receives the level as soon as the device answers, also
    // when the answer is an error.
    void readPfiLevel(ViAttr attribute, double& volts);
    void writePfiLevel(ViAttr attribute, double volts);
    double readDacVolts(ViAttr attribute);
    void writeDacVolts(ViAttr attribute, double volts);

    std::unique_ptr<tamsa220::iInterfaceProxy_tamsa> proxy;
    std::unique_ptr<MeroLibrary> routeLibrary;
    Pxie220tDeviceInfo deviceInfo;
    pxie220t::TerminalExpert terminalExpert;
    pxie220t::RoutingExpert routingExpert;
    pxie220t::DriverExpert driverExpert;
    pxie220t::PrivilegeExpert privilegeExpert;
    pxie220t::ClockGenerationExpert clockGenerationExpert;
    pxie220t::RegisterAttributeHelper registerAttributeHelper;
    std::mutex mutex;
};

}  // namespace tamsa
