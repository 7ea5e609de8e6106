#pragma once

// The 220T module as its kernel driver offers it: one typed operation per
// remote call of the device channel (one ioctl on the module's device file,
// the call's identifier as request number).
//
// Every operation takes its input fields in order and the caller's
// device-access status last:
// - while the status holds an error nothing is sent, the result is 0 and no
//   pointer argument is written, so a caller may chain calls and check once;
// - the input block ends with the low 32 bits of the status's code;
// - a failed ioctl merges the channel's code into the status and delivers
//   nothing;
// - otherwise the outputs are delivered (results, pointer arguments) and the
//   driver's own status for the call is applied to the caller's by the
//   replacement rule of tStatus::setCode (an error stays first).
//
// A field read or written through a pointer argument takes a pointer: a
// NULL one is read as 0 and not written. Addresses (index and word lists,
// the clock-generation image) go to the driver as they are; it reads or
// writes that memory during the call.

#include <cstdint>

#include "pxie220t/iInterfaceProxy_routing.h"
#include "support/qxkore/iInterfaceProxy.h"
#include "support/qxkore/tStatus.h"

namespace tamsa220 {

// Bytes of the clock-generation register image behind the addresses of
// readClockGenerationImage and writeClockGenerationImage.
inline constexpr uint32_t kClockGenerationImageSize = 32;

class iInterfaceProxy_tamsa : public virtual tamsa::nQXKORE000::iInterfaceProxy,
                              public virtual tamsa::iInterfaceProxy_routing {
public:
    using tStatus = nQXKORES100::tStatus;

    ~iInterfaceProxy_tamsa() override = default;

    virtual void setTerminalLevel(uint32_t terminalId, uint32_t millivolts, tStatus& status) = 0;
    virtual uint32_t getTerminalLevel(uint32_t terminalId, tStatus& status) = 0;
    // which: 0 the front, 1 the rear sync clock.
    virtual void setSyncClockSource(uint32_t which, uint32_t terminalId, tStatus& status) = 0;
    virtual uint32_t getSyncClockSource(uint32_t which, tStatus& status) = 0;
    virtual void setAttribute1150202(uint32_t value, tStatus& status) = 0;
    virtual uint32_t getAttribute1150202(tStatus& status) = 0;
    virtual void setAttribute1150203(uint32_t value, tStatus& status) = 0;
    virtual uint32_t getAttribute1150203(tStatus& status) = 0;
    virtual void setAttribute1150600(uint16_t value, tStatus& status) = 0;
    virtual uint16_t getAttribute1150600(tStatus& status) = 0;
    virtual void setAttribute1150505Raw(uint16_t value, tStatus& status) = 0;
    virtual uint16_t getAttribute1150505Raw(tStatus& status) = 0;
    // Counts edges on the terminal for durationTicks ticks of 10 ns.
    virtual void measureFrequency(uint32_t terminalId, uint64_t durationTicks, uint64_t* edgeCount,
                                  uint64_t* elapsedTicks, tStatus& status) = 0;
    virtual uint16_t getAttribute1150306(tStatus& status) = 0;
    virtual uint32_t getAttribute1150301(tStatus& status) = 0;
    virtual uint32_t getAttribute1150302(tStatus& status) = 0;
    virtual uint32_t getAttribute1150304(tStatus& status) = 0;
    virtual uint32_t getAttribute1150303(tStatus& status) = 0;
    virtual uint32_t getAttribute1150300(tStatus& status) = 0;
    virtual uint16_t getAttribute1150501(tStatus& status) = 0;
    virtual void setAttribute1150501(uint16_t value, tStatus& status) = 0;
    virtual void sendSoftwareTrigger(tStatus& status) = 0;
    virtual uint32_t getAttribute1150500(tStatus& status) = 0;
    virtual void setAttribute1150500(uint32_t value, tStatus& status) = 0;
    virtual uint16_t getAttribute1150502(tStatus& status) = 0;
    virtual uint32_t getFirmwareRevision(tStatus& status) = 0;
    // The byte as the driver answers it; any non-zero value means set.
    virtual uint8_t getTerminalFlag(uint32_t terminalId, tStatus& status) = 0;
    virtual void setTerminalFlag(uint32_t terminalId, uint8_t flag, tStatus& status) = 0;
    virtual void setDacValue(uint32_t dac, uint16_t code, tStatus& status) = 0;
    virtual uint16_t getDacValue(uint32_t dac, tStatus& status) = 0;
    virtual uint32_t getTemperatureRaw(tStatus& status) = 0;
    virtual uint16_t readStorageWord(uint8_t index, tStatus& status) = 0;
    // words[i] receives the storage word at index[i], for i below count.
    virtual void readStorageWords(const uint8_t* index, uint16_t* words, uint64_t count, tStatus& status) = 0;
    // 0: no terminal.
    virtual void setCounterResetTerminal(uint32_t terminalId, tStatus& status) = 0;
    virtual uint32_t getCounterResetTerminal(tStatus& status) = 0;
    virtual void setDac1Value(uint16_t code, tStatus& status) = 0;
    virtual uint16_t getDac1Value(tStatus& status) = 0;
    virtual void resetDevice(tStatus& status) = 0;
    virtual void acquirePrivilege(uint32_t privilegeId, tStatus& status) = 0;
    virtual void releasePrivilege(uint32_t privilegeId, tStatus& status) = 0;
    // releasePrivilege, also telling where an error in the status comes
    // from: true when it is the driver's own answer in the call's reply,
    // false when no reply came (the ioctl failed, whatever its errno, so
    // the driver may or may not have carried the release out, or no call
    // was made). A code alone cannot tell: the channel maps some errnos to
    // the same code as the driver's answer.
    virtual bool releasePrivilegeAnswered(uint32_t privilegeId, tStatus& status) = 0;
    // image: kClockGenerationImageSize bytes, filled by the driver.
    virtual void readClockGenerationImage(void* image, tStatus& status) = 0;
    virtual void writeClockGenerationImage(const void* image, uint32_t pathSelect, tStatus& status) = 0;
    virtual uint16_t getDdsLowRangeFlag(tStatus& status) = 0;
    virtual void setDdsLowRangeFlag(uint16_t flag, tStatus& status) = 0;
    virtual void setDac0Value(uint16_t code, tStatus& status) = 0;
    virtual uint16_t getDac0Value(tStatus& status) = 0;
    virtual uint32_t rpc207F01(tStatus& status) = 0;
    virtual uint16_t rpc207F02(tStatus& status) = 0;
    virtual uint32_t rpc207F03(tStatus& status) = 0;
    virtual uint32_t rpc207F04(tStatus& status) = 0;
    virtual uint32_t rpc207F05(tStatus& status) = 0;
    virtual uint32_t rpc207F06(tStatus& status) = 0;
};

}  // namespace tamsa220
