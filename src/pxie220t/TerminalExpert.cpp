/*
 * Holds the module's terminal catalogue and answers which roles a terminal may play in a route.
 * The name and id maps are generated from one ordered table, and each role is a fixed set of the
 * ids that table produces. Queries by name first resolve the name to an id, ignoring case, and
 * then ask the query by id. The tables are shared by the whole process and are only read once they
 * are built, so lookups need no lock.
 */
#include "pxie220t/TerminalExpert.h"

#include <initializer_list>
#include <map>
#include <set>

#include "pxie220t/TerminalSpecifier.h"
#include "support/Raise.h"
#include <tamsa.h>

namespace tamsa::pxie220t {
namespace {

// The catalogue in id order from 1: a plain name, or a numbered family
// (prefix 0 .. count - 1 on consecutive ids).
struct CatalogueRow {
    // For a family this is the prefix to which the index is appended.
    const char* name;
    // A count of 1 is still a family: its single name would end in "0".
    uint32_t count;  // 0: the name as it stands
};

// Ids follow from position alone: FLOAT is 1, PXI_Trig0-7 take 2 to 9, PFI0-5 take 10 to 15, and
// PXI_Clk10_In ends the list at 131. A row inserted, removed or resized before the end shifts
// every later id, so the id constants and the role sets in this file must change with it. A row
// appended at the end takes 132 and moves nothing. PXIe_DStarB and PXIe_DStarC appear both as
// families and as plain names, with separate ids and opposite directions.
constexpr CatalogueRow kCatalogue[] = {
    {"FLOAT", 0},
    {"PXI_Trig", 8},
    {"PFI", 6},
    {"PFI_LVDS0", 0},
    {"PFI_LVDS0_CrossPointOutput", 0},
    {"PFI_LVDS1", 0},
    {"PFI_LVDS1_CrossPointOutput", 0},
    {"PFI_LVDS2", 0},
    {"PFI_LVDS2_CrossPointOutput", 0},
    {"PXI_Star", 17},
    {"PXIe_DStarB", 17},
    {"PXIe_DStarC", 17},
    {"PXIe_DStarB", 0},
    {"PXIe_DStarC", 0},
    {"SourceAMux1", 0},
    {"SourceAMux2", 0},
    {"SourceBMux1", 0},
    {"SourceBMux2", 0},
    {"DStarASourceA", 0},
    {"DStarASourceB", 0},
    {"Bank", 4},
    {"PXIe_DStarA0_3", 0},
    {"PXIe_DStarA4_7", 0},
    {"PXIe_DStarA8_11", 0},
    {"PXIe_DStarA12_16", 0},
    {"ClkGenHighSpeed", 0},
    {"_ClkGenHighSpeed", 0},
    {"ClkGenHighSpeedFanout", 0},
    {"ClkGenLowSpeed", 0},
    {"FpgaDivider", 0},
    {"PXIe_DStarA", 17},
    {"GlobalSoftwareTrigger", 0},
    {"SyncClkFullSpeed", 0},
    {"SyncClkDivided1", 0},
    {"SyncClkDivided2", 0},
    {"ClkIn", 0},
    {"_ClkIn", 0},
    {"ClkOut", 0},
    {"ClkOutHS", 0},
    {"ClkOutLS", 0},
    {"ClkOut_CrossPointOutput", 0},
    {"PXI_Clk10", 0},
    {"PXIe_Clk100", 0},
    {"DDS", 0},
    {"Oscillator", 0},
    {"_Oscillator", 0},
    {"_Oscillator_Dummy", 0},
    {"Ground", 0},
    {"FrequencyMeasurement", 0},
    {"_FrontSyncClk", 0},
    {"_RearSyncClk", 0},
    {"PXI_Clk10_In", 0},
};

// Must match the positions of _FrontSyncClk and _RearSyncClk in the catalogue. Neither id is in a
// source or destination set, so the role queries reject both.
constexpr uint32_t kFrontSyncClk = 129;
constexpr uint32_t kRearSyncClk = 130;

// The tables below are never destroyed, so that sessions used during exit
// still find them.

// A set from single ids and inclusive ranges {first, last}.
const std::set<uint32_t>& idSet(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    std::set<uint32_t>& ids = *new std::set<uint32_t>();
    for (const auto& [first, last] : ranges)
        for (uint32_t id = first; id <= last; ++id) ids.insert(id);
    return ids;
}

// Names are keyed in lower case for lookup, while namesById keeps the catalogue's spelling. Going
// from name to id and back therefore normalises what a caller wrote: "pxi_trig3" gives 5, which
// gives "PXI_Trig3".
struct TerminalTables {
    std::map<std::string, uint32_t> idsByName;
    std::map<uint32_t, std::string> namesById;
};

// Built at load, before any session can be made or any fork can cut the
// build: a child forked during a build that its first session made would
// find the maps half-built.
const TerminalTables& terminalTables = []() -> const TerminalTables& {
    TerminalTables& tables = *new TerminalTables();
    const auto add = [&](const std::string& name, uint32_t id) {
        // Two rows that differ only in case would share this key, and the later id would replace
        // the earlier one.
        tables.idsByName[terminalLowerCase(name)] = id;
        tables.namesById[id] = name;
    };
    // Id 0 is never assigned, so it belongs to no terminal.
    uint32_t id = 1;
    for (const CatalogueRow& row : kCatalogue) {
        if (row.count == 0) {
            add(row.name, id++);
            continue;
        }
        // Each member takes the next id, so PXI_Star, starting at 22 with 17 members, ends with
        // PXI_Star16 at 38.
        for (uint32_t n = 0; n < row.count; ++n) add(row.name + std::to_string(n), id++);
    }
    return tables;
}();

// PXI_Trig0-7, PFI0-5, PFI_LVDS0-2, PXI_Star0-16.
const std::set<uint32_t>& bidirectionalTerminals = idSet({{2, 9}, {10, 15}, {16, 16}, {18, 18}, {20, 20}, {22, 38}});
// PXIe_DStarC0-16, PXIe_DStarB, GlobalSoftwareTrigger, the sync clocks,
// ClkIn, PXI_Clk10, PXIe_Clk100, DDS, Oscillator, Ground.
const std::set<uint32_t>& sourceOnlyTerminals =
    idSet({{56, 72}, {73, 73}, {111, 111}, {112, 114}, {115, 115}, {121, 124}, {127, 127}});
// PXIe_DStarB0-16, PXIe_DStarC, PXIe_DStarA0-16, ClkOut, ClkOutHS,
// ClkOutLS, PXI_Clk10_In.
const std::set<uint32_t>& destinationOnlyTerminals = idSet({{39, 55}, {74, 74}, {94, 110}, {117, 119}, {131, 131}});
// PXI_Clk10, PXIe_Clk100, ClkIn, DDS, Oscillator.
const std::set<uint32_t>& clockSourceTerminals = idSet({{121, 121}, {122, 122}, {115, 115}, {123, 123}, {124, 124}});
// The sync clocks, DDS, ClkIn.
const std::set<uint32_t>& asyncOnlySourceTerminals = idSet({{112, 114}, {123, 123}, {115, 115}});
// These are the clocks a trigger can be synchronised to, not the internal terminals 129 and 130
// that receive a clock source.
const std::set<uint32_t>& syncClockTerminals = idSet({{112, 114}});
// Every bidirectional terminal, PXIe_DStarC0-16, PXIe_DStarB.
const std::set<uint32_t>& counterResetTerminals =
    idSet({{2, 9}, {10, 15}, {16, 16}, {18, 18}, {20, 20}, {22, 38}, {56, 72}, {73, 73}});

// An id outside the catalogue is simply not found, so the role queries answer false for it instead
// of raising.
bool contains(const std::set<uint32_t>& set, uint32_t id) { return set.find(id) != set.end(); }

}  // namespace

TerminalExpert::TerminalExpert() = default;

TerminalExpert::~TerminalExpert() = default;

// On an unknown name the result is false and id is left as the caller set it.
bool TerminalExpert::GetTerminalIdFromName(const std::string& name, uint32_t& id) {
    auto found = terminalTables.idsByName.find(terminalLowerCase(name));
    if (found == terminalTables.idsByName.end()) return false;
    id = found->second;
    return true;
}

// Unlike the lookup by name, an id without a terminal, such as 0 or 132, raises an error.
std::string TerminalExpert::GetTerminalNameFromId(uint32_t id) {
    auto found = terminalTables.namesById.find(id);
    if (found == terminalTables.namesById.end())
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "GetTerminalNameFromId").raise();
    return found->second;
}

uint32_t TerminalExpert::GetTerminalIdWithAttribute(uint32_t attributeId) {
    // PFI0's place in the catalogue; the other five PFI terminals follow it consecutively.
    constexpr uint32_t kPfi0 = 10;
    // The level and the flag attributes address PFI0..PFI5 in order.
    if (attributeId >= TAMSA_ATTR_PFI0_LEVEL && attributeId <= TAMSA_ATTR_PFI5_LEVEL)
        return kPfi0 + (attributeId - TAMSA_ATTR_PFI0_LEVEL);
    // The offset within the attribute range is the PFI number, so the flag attribute two above
    // PFI0's gives 12, which is PFI2. This relies on the attribute values being consecutive.
    if (attributeId >= TAMSA_ATTR_PFI0_FLAG && attributeId <= TAMSA_ATTR_PFI5_FLAG)
        return kPfi0 + (attributeId - TAMSA_ATTR_PFI0_FLAG);
    TAMSA_RAISE(tamsaerr_invParameter).add("func", "GetTerminalIdWithAttribute").raise();
}

bool TerminalExpert::IsClockSourceTerminal(uint32_t id) { return contains(clockSourceTerminals, id); }

bool TerminalExpert::IsSourceTerminal(uint32_t id) { return _IsBidirectional(id) || _IsSourceOnly(id); }

// An unknown name answers false, the same as a known terminal that cannot be a source; a caller
// that must tell the two apart has to look up the id itself.
bool TerminalExpert::IsSourceTerminalName(const std::string& name) {
    uint32_t id = 0;
    return GetTerminalIdFromName(name, id) && IsSourceTerminal(id);
}

bool TerminalExpert::IsDestinationTerminal(uint32_t id) { return _IsBidirectional(id) || _IsDestinationOnly(id); }

bool TerminalExpert::IsDestinationTerminalName(const std::string& name) {
    uint32_t id = 0;
    return GetTerminalIdFromName(name, id) && IsDestinationTerminal(id);
}

// Every id in this set is also source-only, so such a terminal is never a destination either.
bool TerminalExpert::IsAsyncOnlySource(uint32_t id) { return contains(asyncOnlySourceTerminals, id); }

bool TerminalExpert::IsAsyncOnlySourceName(const std::string& name) {
    uint32_t id = 0;
    return GetTerminalIdFromName(name, id) && IsAsyncOnlySource(id);
}

bool TerminalExpert::IsSyncClockTerminal(uint32_t id) { return contains(syncClockTerminals, id); }

bool TerminalExpert::IsSyncClockTerminalName(const std::string& name) {
    uint32_t id = 0;
    return GetTerminalIdFromName(name, id) && IsSyncClockTerminal(id);
}

// Returns the internal terminal that a clock source is routed to, not the source currently
// selected. Any selector other than 0 (front) or 1 (rear) raises an error.
std::string TerminalExpert::GetSyncClockSourceTerminalName(int32_t which) {
    if (which == 0) return GetTerminalNameFromId(kFrontSyncClk);
    if (which == 1) return GetTerminalNameFromId(kRearSyncClk);
    TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "GetSyncClockSourceTerminalName").raise();
}

// The set repeats the bidirectional ids instead of deriving from them, so a change to that set
// must be made in both places.
bool TerminalExpert::IsCounterResetTerminal(uint32_t id) { return contains(counterResetTerminals, id); }

// The bidirectional, source-only and destination-only sets do not overlap. Some catalogue ids are
// in none of them, such as FLOAT and the crosspoint outputs, and so count as neither source nor
// destination.
bool TerminalExpert::_IsBidirectional(uint32_t id) const { return contains(bidirectionalTerminals, id); }

bool TerminalExpert::_IsSourceOnly(uint32_t id) const { return contains(sourceOnlyTerminals, id); }

bool TerminalExpert::_IsDestinationOnly(uint32_t id) const { return contains(destinationOnlyTerminals, id); }

}  // namespace tamsa::pxie220t
