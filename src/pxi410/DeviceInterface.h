#pragma once

// One 410 board as its session sees it: each operation is one request to
// the timing card's kernel driver, in the session's units (nanoseconds,
// seconds, volts, degrees Celsius). Failures are thrown as qxerr::Exception;
// an operation that fails writes none of its outputs.

#include <cstdint>

namespace tamsa::pxi410 {

class DeviceInterface {
public:
    virtual ~DeviceInterface() = default;

    virtual void reset() = 0;
    virtual void resetFrequency() = 0;
    // Board time in ns since 1970-01-01 00:00:00.
    virtual void getTime(uint64_t& time) = 0;
    virtual void setTime(uint64_t time) = 0;
    virtual void readCurrentTemperature(double& temperature) = 0;
    virtual void setPtpdState(int32_t state) = 0;
    virtual void setGpsState(int32_t state) = 0;
    virtual uint32_t getPtpdState() = 0;
    // Seconds since 1970 of the last external calibration.
    virtual uint32_t getExtCalTimestamp() = 0;
    virtual void getExtCalLastTemp(double& temperature) = 0;
    virtual uint32_t getFirmwareRevision() = 0;
    virtual double getOscillatorVoltage() = 0;
    virtual void setOscillatorVoltage(double volts) = 0;
    // 0 not locked, any other value locked.
    virtual uint8_t getPLLIsLocked() = 0;
    virtual uint32_t getTerminalStatePxiTrig() = 0;
    virtual uint32_t getTerminalStatePfi() = 0;
};

}  // namespace tamsa::pxi410
