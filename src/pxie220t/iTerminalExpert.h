#pragma once

// The terminal catalogue of the 220T as the other experts see it.

#include <cstdint>
#include <string>

namespace tamsa::pxie220t {

class iTerminalExpert {
public:
    virtual ~iTerminalExpert() = default;

    virtual bool GetTerminalIdFromName(const std::string& name, uint32_t& id) = 0;
    virtual std::string GetTerminalNameFromId(uint32_t id) = 0;
    virtual uint32_t GetTerminalIdWithAttribute(uint32_t attributeId) = 0;
    virtual bool IsClockSourceTerminal(uint32_t id) = 0;
    virtual bool IsSourceTerminal(uint32_t id) = 0;
    virtual bool IsSourceTerminalName(const std::string& name) = 0;
    virtual bool IsDestinationTerminal(uint32_t id) = 0;
    virtual bool IsDestinationTerminalName(const std::string& name) = 0;
    virtual bool IsAsyncOnlySource(uint32_t id) = 0;
    virtual bool IsAsyncOnlySourceName(const std::string& name) = 0;
    virtual bool IsSyncClockTerminal(uint32_t id) = 0;
    virtual bool IsSyncClockTerminalName(const std::string& name) = 0;
    // which: 0 the front sync clock, 1 the rear one.
    virtual std::string GetSyncClockSourceTerminalName(int32_t which) = 0;
    virtual bool IsCounterResetTerminal(uint32_t id) = 0;
};

}  // namespace tamsa::pxie220t
