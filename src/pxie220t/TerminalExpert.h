#pragma once

// The catalogue of the 220T's 131 terminals: the fixed terminal id of each
// name (the number the driver's remote calls carry), names looked up
// without regard to ASCII case, the seven terminal classes the routing
// rules test, the per-PFI attributes and the two internal sync-clock
// terminals. Bare terminal names only: "/Dev1/PFI0" is not in it.
//
// The tables are process-wide and shared by every 220T session: all of
// them are built at load, and only read afterwards, without a lock.

#include <cstdint>
#include <string>

#include "pxie220t/iTerminalExpert.h"

namespace tamsa::pxie220t {

class TerminalExpert : public iTerminalExpert {
public:
    TerminalExpert();
    ~TerminalExpert() override;

    // True and the id for a catalogue name in any case; false and `id`
    // untouched otherwise.
    bool GetTerminalIdFromName(const std::string& name, uint32_t& id) override;
    // The catalogue spelling; an unknown id throws tamsaerr_invParameter.
    std::string GetTerminalNameFromId(uint32_t id) override;
    // The PFI terminal a per-PFI level or flag attribute addresses; any
    // other attribute throws tamsaerr_invParameter.
    uint32_t GetTerminalIdWithAttribute(uint32_t attributeId) override;
    bool IsClockSourceTerminal(uint32_t id) override;
    bool IsSourceTerminal(uint32_t id) override;
    bool IsSourceTerminalName(const std::string& name) override;
    bool IsDestinationTerminal(uint32_t id) override;
    bool IsDestinationTerminalName(const std::string& name) override;
    bool IsAsyncOnlySource(uint32_t id) override;
    bool IsAsyncOnlySourceName(const std::string& name) override;
    bool IsSyncClockTerminal(uint32_t id) override;
    bool IsSyncClockTerminalName(const std::string& name) override;
    // "_FrontSyncClk" for 0, "_RearSyncClk" for 1; other values throw
    // tamsaerr_internalSoftware.
    std::string GetSyncClockSourceTerminalName(int32_t which) override;
    bool IsCounterResetTerminal(uint32_t id) override;

    // Membership of the three route classes, which are disjoint.
    bool _IsBidirectional(uint32_t id) const;
    bool _IsSourceOnly(uint32_t id) const;
    bool _IsDestinationOnly(uint32_t id) const;
};

}  // namespace tamsa::pxie220t
