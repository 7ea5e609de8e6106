#pragma once

// The board's device node of the timing card's kernel driver. It holds the
// open descriptor and nothing else; no lock, so operations of several
// threads reach the driver concurrently.

#include <cstdint>
#include <string>

#include "pxi410/DeviceInterface.h"

namespace tamsa::pxi410 {

class DeviceProxy : public DeviceInterface {
public:
    // Opens the node read-write; a failure is thrown as the errno status.
    explicit DeviceProxy(const std::string& path);
    ~DeviceProxy() override;
    DeviceProxy(const DeviceProxy&) = delete;
    DeviceProxy& operator=(const DeviceProxy&) = delete;

    void reset() override;
    void resetFrequency() override;
    void getTime(uint64_t& time) override;
    void setTime(uint64_t time) override;
    void readCurrentTemperature(double& temperature) override;
    void setPtpdState(int32_t state) override;
    void setGpsState(int32_t state) override;
    uint32_t getPtpdState() override;
    uint32_t getExtCalTimestamp() override;
    void getExtCalLastTemp(double& temperature) override;
    uint32_t getFirmwareRevision() override;
    double getOscillatorVoltage() override;
    // Negative, not-a-number and values whose nanovolt count needs more
    // than 64 bits fail with tamsaerr_invParameter before anything is sent.
    void setOscillatorVoltage(double volts) override;
    uint8_t getPLLIsLocked() override;
    uint32_t getTerminalStatePxiTrig() override;
    uint32_t getTerminalStatePfi() override;

private:
    // One request; its failure is thrown with `func` as the operation.
    void send(unsigned long number, void* datum, const char* func) const;
    void send(unsigned long number, const char* func) const;
    // A datum the driver writes, zero when it writes none.
    template <class T>
    T receive(unsigned long number, const char* func) const
    {
        T value{};
        send(number, &value, func);
        return value;
    }

    int32_t fd;
};

}  // namespace tamsa::pxi410
