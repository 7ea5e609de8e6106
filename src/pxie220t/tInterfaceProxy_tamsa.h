/*
 * Declares the class that answers the 220T's operation interface through the device channel it
 * inherits. A caller constructs the object, opens the device file and then calls the operations,
 * handing each a status by reference as its last argument. Results come back as return values or
 * through pointers that the caller supplies, so the status has to be looked at before a result is
 * used. Since every operation is an override, a changed signature must be changed in the interface
 * too.
 */
#pragma once

// The 220T's remote calls over one open device file: every operation of
// iInterfaceProxy_tamsa is one call of the device channel, laid out by one
// table of the 63 block layouts. No state beyond the channel's descriptor
// and no lock: concurrent calls reach the driver as they come.
//
// The driver's status of a call is recorded with component "tamsa" and the
// operation's own line in this class's source file.

#include <cstdint>

#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/qxkore/tDeviceInterfaceProxy.h"
#include "support/qxkore/tStatus.h"

namespace tamsa220 {

// One object is both the channel that gets opened and the interface that gets called. Its two base
// parts may lie at different addresses, so convert between them with C++ casts, not through void*.
class tInterfaceProxy_tamsa : public tamsa::nQXKORE000::tDeviceInterfaceProxy, public iInterfaceProxy_tamsa {
public:
    using tStatus = nQXKORES100::tStatus;

    // The device file is not open yet: openDevice opens it.
    tInterfaceProxy_tamsa() noexcept = default;
    // Closes the device file.
    ~tInterfaceProxy_tamsa() override;

    void rpc208000(uint32_t* value, tStatus& status) override;
    // Seven integers of mixed width stand in a row, and C++ converts between them silently: a
    // 64-bit value passed as c, e or f loses its upper half.
    uint32_t rpc208001(uint64_t a, uint64_t b, uint32_t c, uint64_t d, uint32_t e, uint32_t f, uint64_t g,
                       uint32_t* h, tStatus& status) override;
    void rpc208002(uint32_t a, tStatus& status) override;
    void rpc208003(uint32_t a, uint64_t b, uint32_t* c, tStatus& status) override;
    void rpc208004(uint32_t a, tStatus& status) override;
    void rpc208005(uint32_t a, tStatus& status) override;
    void rpc208006(uint32_t a, tStatus& status) override;
    void rpc208007(uint32_t a, uint64_t b, uint32_t* c, tStatus& status) override;
    void rpc208008(uint64_t a, uint32_t b, tStatus& status) override;
    void rpc20800A(uint32_t a, uint32_t b, tStatus& status) override;
    uint32_t rpc20800B(uint64_t a, uint32_t b, uint32_t c, tStatus& status) override;
    // The level is unsigned: a caller's -1 arrives as 4294967295, not as a level below zero.
    void setTerminalLevel(uint32_t terminalId, uint32_t millivolts, tStatus& status) override;
    uint32_t getTerminalLevel(uint32_t terminalId, tStatus& status) override;
    // Both numbers are uint32_t, so a call with which and terminalId swapped still compiles.
    void setSyncClockSource(uint32_t which, uint32_t terminalId, tStatus& status) override;
    uint32_t getSyncClockSource(uint32_t which, tStatus& status) override;
    void setAttribute1150202(uint32_t value, tStatus& status) override;
    uint32_t getAttribute1150202(tStatus& status) override;
    void setAttribute1150203(uint32_t value, tStatus& status) override;
    uint32_t getAttribute1150203(tStatus& status) override;
    // Narrower than the 32-bit attributes above: 65537 passed here has become 1 before the call is
    // made.
    void setAttribute1150600(uint16_t value, tStatus& status) override;
    uint16_t getAttribute1150600(tStatus& status) override;
    void setAttribute1150505Raw(uint16_t value, tStatus& status) override;
    uint16_t getAttribute1150505Raw(tStatus& status) override;
    // Both results are integers written through pointers; any ratio of edges to ticks is left to
    // the caller.
    void measureFrequency(uint32_t terminalId, uint64_t durationTicks, uint64_t* edgeCount,
                          uint64_t* elapsedTicks, tStatus& status) override;
    // This attribute and the five after it have a getter but no setter in this class.
    uint16_t getAttribute1150306(tStatus& status) override;
    uint32_t getAttribute1150301(tStatus& status) override;
    uint32_t getAttribute1150302(tStatus& status) override;
    uint32_t getAttribute1150304(tStatus& status) override;
    uint32_t getAttribute1150303(tStatus& status) override;
    uint32_t getAttribute1150300(tStatus& status) override;
    uint16_t getAttribute1150501(tStatus& status) override;
    void setAttribute1150501(uint16_t value, tStatus& status) override;
    void sendSoftwareTrigger(tStatus& status) override;
    uint32_t getAttribute1150500(tStatus& status) override;
    void setAttribute1150500(uint32_t value, tStatus& status) override;
    uint16_t getAttribute1150502(tStatus& status) override;
    uint32_t getFirmwareRevision(tStatus& status) override;
    // The flag is a uint8_t, not a bool, so a 2 stays 2 instead of turning into 1.
    uint8_t getTerminalFlag(uint32_t terminalId, tStatus& status) override;
    void setTerminalFlag(uint32_t terminalId, uint8_t flag, tStatus& status) override;
    void setDacValue(uint32_t dac, uint16_t code, tStatus& status) override;
    uint16_t getDacValue(uint32_t dac, tStatus& status) override;
    uint32_t getTemperatureRaw(tStatus& status) override;
    // The 8-bit index reaches 0 to 255; a caller's 256 wraps to 0.
    uint16_t readStorageWord(uint8_t index, tStatus& status) override;
    // One count serves both arrays, so index and words must each have room for count elements.
    void readStorageWords(const uint8_t* index, uint16_t* words, uint64_t count, tStatus& status) override;
    void setCounterResetTerminal(uint32_t terminalId, tStatus& status) override;
    uint32_t getCounterResetTerminal(tStatus& status) override;
    void setDac1Value(uint16_t code, tStatus& status) override;
    uint16_t getDac1Value(tStatus& status) override;
    void resetDevice(tStatus& status) override;
    void acquirePrivilege(uint32_t privilegeId, tStatus& status) override;
    void releasePrivilege(uint32_t privilegeId, tStatus& status) override;
    bool releasePrivilegeAnswered(uint32_t privilegeId, tStatus& status) override;
    // No length goes with the image, so the caller must supply a buffer of the full size that the
    // implementation uses.
    void readClockGenerationImage(void* image, tStatus& status) override;
    void writeClockGenerationImage(const void* image, uint32_t pathSelect, tStatus& status) override;
    uint16_t getDdsLowRangeFlag(tStatus& status) override;
    void setDdsLowRangeFlag(uint16_t flag, tStatus& status) override;
    void setDac0Value(uint16_t code, tStatus& status) override;
    uint16_t getDac0Value(tStatus& status) override;
    uint32_t rpc207F01(tStatus& status) override;
    uint16_t rpc207F02(tStatus& status) override;
    uint32_t rpc207F03(tStatus& status) override;
    uint32_t rpc207F04(tStatus& status) override;
    uint32_t rpc207F05(tStatus& status) override;
    uint32_t rpc207F06(tStatus& status) override;
};

}  // namespace tamsa220
