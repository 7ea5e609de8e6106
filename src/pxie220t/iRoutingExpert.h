#pragma once

// Routing, sync-clock sources and routing registers of the 220T as the
// other experts see them. Terminal names and the sync clock are C strings
// as the C API passes them; they may be NULL.

#include <cstdint>
#include <string>

namespace tamsa::pxie220t {

class iRoutingExpert {
public:
    virtual ~iRoutingExpert() = default;

    virtual std::string GetFrontSyncClockSource() = 0;
    virtual void SetFrontSyncClockSource(const char* source) = 0;
    virtual std::string GetRearSyncClockSource() = 0;
    virtual void SetRearSyncClockSource(const char* source) = 0;
    virtual bool IsValidDdsSyncClockFrequency(double frequencyHz) = 0;
    virtual void ConnectTrigTerminals(const char* source, const char* destination, const char* syncClock,
                                      int32_t invert, int32_t updateEdge) = 0;
    virtual void DisconnectTrigTerminals(const char* source, const char* destination) = 0;
    virtual void ConnectClkTerminals(const char* source, const char* destination) = 0;
    virtual void DisconnectClkTerminals(const char* source, const char* destination) = 0;
    virtual void SendSoftwareTrigger(const char* source) = 0;
    virtual void ConnectSWTrigToTerminal(const char* source, const char* destination, const char* syncClock,
                                         int32_t invert, int32_t updateEdge, double delay) = 0;
    virtual void DisconnectSWTrigFromTerminal(const char* source, const char* destination) = 0;
    virtual uint32_t GetAttribute1150202() = 0;
    virtual void SetAttribute1150202(uint32_t value) = 0;
    virtual uint32_t GetAttribute1150203() = 0;
    virtual void SetAttribute1150203(uint32_t value) = 0;
    virtual bool GetTerminalFlag(uint32_t terminalId) = 0;
    virtual void SetTerminalFlag(uint32_t terminalId, bool flag) = 0;
    virtual void SetPxiTrigForResettingCounters(const char* terminal) = 0;
    virtual std::string GetPxiTrigForResettingCounters() = 0;
};

}  // namespace tamsa::pxie220t
