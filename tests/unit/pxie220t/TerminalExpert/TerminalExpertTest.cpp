// The 220T terminal catalogue: names and ids both ways, the terminal
// classes, the per-PFI attributes and the sync-clock terminals.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>

#include "pxie220t/TerminalExpert.h"
#include "support/Exception.h"
#include <tamsa.h>

using tamsa::pxie220t::TerminalExpert;

namespace {

// The "func" of a failure's debug object, and its code.
void expectFailure(const std::function<void()>& operation, int32_t code, const std::string& func) {
    try {
        operation();
        ADD_FAILURE() << "nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), code);
        // For GetTerminalNameFromId the text looked for is
        // "tamsa_debug":{"func":"GetTerminalNameFromId"}. The closing brace is part of it, so the
        // object must hold the function's name and nothing else.
        EXPECT_NE(std::string(failure.what()).find(R"("tamsa_debug":{"func":")" + func + R"("})"),
                  std::string::npos)
            << failure.what();
    }
}

struct Lookup {
    const char* name;
    bool known;
    uint32_t id;
};

TEST(TerminalExpert, NamesAreLookedUpWithoutRegardToCase) {
    TerminalExpert catalogue;
    // Case is the one difference allowed: spaces are not trimmed and a device prefix is not
    // stripped. The literal with \xC4\xB1 is cut in two since a hex escape would otherwise take in
    // the 0 after it. "PFI0\0" is known because a string made from a const char* ends at the first
    // NUL.
    const Lookup lookups[] = {
        {"pxi_clk10", true, 121},   {"PXI_CLK10", true, 121},    {"PXI_Clk10", true, 121},
        {"PXI_Clk10 ", false, 0},   {" PXI_Clk10", false, 0},    {"", false, 0},
        {"/Dev1/PFI0", false, 0},   {"Dev1/PFI0", false, 0},     {"pfi0", true, 10},
        {"PFI5", true, 15},         {"PFI6", false, 0},          {"float", true, 1},
        {"PXIE_DSTARB", true, 73},  {"pxie_dstarb0", true, 39},  {"PXI_Clk10_In", true, 131},
        {"PXI_Clk10_", false, 0},   {"_frontsyncclk", true, 129}, {"PF\xC4\xB1" "0", false, 0},
        {"PFI0\0", true, 10},
    };
    for (const Lookup& lookup : lookups) {
        // 999 is no id of the catalogue, so a lookup that writes to its output and then fails is
        // noticed.
        uint32_t id = 999;
        EXPECT_EQ(catalogue.GetTerminalIdFromName(lookup.name, id), lookup.known) << lookup.name;
        EXPECT_EQ(id, lookup.known ? lookup.id : 999u) << lookup.name;  // untouched when unknown
    }
    // A name with an embedded NUL is not the name before it.
    uint32_t id = 999;
    // The length 6 keeps the NUL and the x in the string. A lookup that stopped at the NUL would
    // see "PFI0" and answer 10.
    EXPECT_FALSE(catalogue.GetTerminalIdFromName(std::string("PFI0\0x", 6), id));
    EXPECT_EQ(id, 999u);
}

TEST(TerminalExpert, IdsGiveTheCatalogueSpelling) {
    TerminalExpert catalogue;
    // Many rows are the first or last id of a run of names, where an entry too many or too few
    // shows: PXI_Star0 to PXI_Star16 take 22 to 38, 17 ids. The PFI_LVDS names alternate with
    // their _CrossPointOutput, so PFI_LVDS0 has 16 and its output 17.
    const std::pair<uint32_t, const char*> rows[] = {
        {1, "FLOAT"},
        {2, "PXI_Trig0"},
        {9, "PXI_Trig7"},
        {10, "PFI0"},
        {15, "PFI5"},
        {16, "PFI_LVDS0"},
        {17, "PFI_LVDS0_CrossPointOutput"},
        {21, "PFI_LVDS2_CrossPointOutput"},
        {22, "PXI_Star0"},
        {38, "PXI_Star16"},
        {39, "PXIe_DStarB0"},
        {55, "PXIe_DStarB16"},
        {56, "PXIe_DStarC0"},
        {72, "PXIe_DStarC16"},
        {73, "PXIe_DStarB"},
        {74, "PXIe_DStarC"},
        {75, "SourceAMux1"},
        {78, "SourceBMux2"},
        {80, "DStarASourceB"},
        {81, "Bank0"},
        {84, "Bank3"},
        {85, "PXIe_DStarA0_3"},
        {88, "PXIe_DStarA12_16"},
        {89, "ClkGenHighSpeed"},
        {90, "_ClkGenHighSpeed"},
        {93, "FpgaDivider"},
        {94, "PXIe_DStarA0"},
        {110, "PXIe_DStarA16"},
        {111, "GlobalSoftwareTrigger"},
        {114, "SyncClkDivided2"},
        {115, "ClkIn"},
        {116, "_ClkIn"},
        {119, "ClkOutLS"},
        {120, "ClkOut_CrossPointOutput"},
        {121, "PXI_Clk10"},
        {123, "DDS"},
        {126, "_Oscillator_Dummy"},
        {127, "Ground"},
        {128, "FrequencyMeasurement"},
        {130, "_RearSyncClk"},
        {131, "PXI_Clk10_In"},
    };
    for (const auto& [id, name] : rows) EXPECT_EQ(catalogue.GetTerminalNameFromId(id), name) << id;
    for (uint32_t unknown : {0u, 132u, 0xFFFFFFFFu}) {
        expectFailure([&] { catalogue.GetTerminalNameFromId(unknown); }, tamsaerr_invParameter,
                      "GetTerminalNameFromId");
    }
}

TEST(TerminalExpert, EveryIdAndNameMapBothWays) {
    TerminalExpert catalogue;
    std::set<std::string> lowerNames;
    for (uint32_t id = 1; id <= 131; ++id) {
        const std::string name = catalogue.GetTerminalNameFromId(id);
        std::string upper = name, lower = name;
        // toupper and tolower are undefined for most negative values, which a plain char can hold,
        // hence the step through unsigned char.
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        uint32_t found = 0;
        EXPECT_TRUE(catalogue.GetTerminalIdFromName(name, found) && found == id) << name;
        EXPECT_TRUE(catalogue.GetTerminalIdFromName(upper, found) && found == id) << upper;
        lowerNames.insert(lower);
    }
    // A set keeps one of two equal names, so a clash would leave fewer than 131.
    EXPECT_EQ(lowerNames.size(), 131u) << "no two names are equal without regard to case";
}

// The field order is the column order of the table below, whose rows are filled by position: a
// field put in the middle would shift the meaning of the columns after it.
struct Classes {
    const char* name;
    bool source, destination, clockSource, asyncOnly, syncClock, counterReset;
};

TEST(TerminalExpert, ClassesOfNamesAndIds) {
    TerminalExpert catalogue;
    // Both route columns set means a terminal usable in both directions. The star names turn on
    // their suffix: PXIe_DStarB is a source and PXIe_DStarB0 a destination, while for PXIe_DStarC
    // and PXIe_DStarC0 it is the other way round.
    const Classes rows[] = {
        // name                  src    dest   clock  async  sync   reset
        {"pfi3",                  true,  true,  false, false, false, true},
        {"PXI_Trig7",             true,  true,  false, false, false, true},
        {"PXI_Star16",            true,  true,  false, false, false, true},
        {"PFI_LVDS1",             true,  true,  false, false, false, true},
        {"ClkOut",                false, true,  false, false, false, false},
        {"PXIe_DStarA16",         false, true,  false, false, false, false},
        {"PXIe_DStarB0",          false, true,  false, false, false, false},
        {"PXIe_DStarC",           false, true,  false, false, false, false},
        {"PXI_Clk10_In",          false, true,  false, false, false, false},
        {"PXI_Clk10",             true,  false, true,  false, false, false},
        {"PXIe_Clk100",           true,  false, true,  false, false, false},
        {"Oscillator",            true,  false, true,  false, false, false},
        {"DDS",                   true,  false, true,  true,  false, false},
        {"ClkIn",                 true,  false, true,  true,  false, false},
        {"SyncClkFullSpeed",      true,  false, false, true,  true,  false},
        {"SyncClkDivided2",       true,  false, false, true,  true,  false},
        {"GlobalSoftwareTrigger", true,  false, false, false, false, false},
        {"Ground",                true,  false, false, false, false, false},
        {"PXIe_DStarB",           true,  false, false, false, false, true},
        {"PXIe_DStarC0",          true,  false, false, false, false, true},
        {"FLOAT",                 false, false, false, false, false, false},
        {"FrequencyMeasurement",  false, false, false, false, false, false},
        {"_FrontSyncClk",         false, false, false, false, false, false},
        {"PFI_LVDS0_CrossPointOutput", false, false, false, false, false, false},
        {"_ClkIn",                false, false, false, false, false, false},
        {"/Dev1/PFI0",            false, false, false, false, false, false},
        {"",                      false, false, false, false, false, false},
    };
    for (const Classes& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(catalogue.IsSourceTerminalName(row.name), row.source);
        EXPECT_EQ(catalogue.IsDestinationTerminalName(row.name), row.destination);
        EXPECT_EQ(catalogue.IsAsyncOnlySourceName(row.name), row.asyncOnly);
        EXPECT_EQ(catalogue.IsSyncClockTerminalName(row.name), row.syncClock);
        uint32_t id = 0;
        // A name outside the catalogue has no id to ask about, so its row ends after the checks by
        // name, which must say false and not throw. For the other rows the answers by name and by
        // id must agree; clock source and counter reset are checked by id alone.
        if (!catalogue.GetTerminalIdFromName(row.name, id)) continue;
        EXPECT_EQ(catalogue.IsSourceTerminal(id), row.source);
        EXPECT_EQ(catalogue.IsDestinationTerminal(id), row.destination);
        EXPECT_EQ(catalogue.IsClockSourceTerminal(id), row.clockSource);
        EXPECT_EQ(catalogue.IsAsyncOnlySource(id), row.asyncOnly);
        EXPECT_EQ(catalogue.IsSyncClockTerminal(id), row.syncClock);
        EXPECT_EQ(catalogue.IsCounterResetTerminal(id), row.counterReset);
    }
}

TEST(TerminalExpert, ClassSizesAndHowTheClassesRelate) {
    TerminalExpert catalogue;
    unsigned bidirectional = 0, sourceOnly = 0, destinationOnly = 0, clock = 0, async = 0, sync = 0, reset = 0,
             unclassified = 0;
    // The range runs past both ends, from the unused 0 to 200, so that ids outside the catalogue
    // are shown to be in no class.
    for (uint32_t id = 0; id <= 200; ++id) {
        const bool b = catalogue._IsBidirectional(id), s = catalogue._IsSourceOnly(id),
                   d = catalogue._IsDestinationOnly(id), c = catalogue.IsClockSourceTerminal(id),
                   a = catalogue.IsAsyncOnlySource(id), y = catalogue.IsSyncClockTerminal(id),
                   r = catalogue.IsCounterResetTerminal(id);
        bidirectional += b;
        sourceOnly += s;
        destinationOnly += d;
        clock += c;
        async += a;
        sync += y;
        reset += r;
        if (id >= 1 && id <= 131 && !(b || s || d || c || a || y || r)) ++unclassified;
        if (id == 0 || id > 131) {
            EXPECT_FALSE(b || s || d || c || a || y || r) << id;
        }
        EXPECT_LE(b + s + d, 1) << "the route classes are disjoint: " << id;
        if (c || a || y || r) {
            EXPECT_TRUE(catalogue.IsSourceTerminal(id)) << id;  // the four others are sources
        }
        // Source and destination are derived: a two-way terminal counts as both, so 34 two-way and
        // 28 source-only ids make 62 sources.
        EXPECT_EQ(catalogue.IsSourceTerminal(id), b || s) << id;
        EXPECT_EQ(catalogue.IsDestinationTerminal(id), b || d) << id;
        // Ids 56 to 73 are PXIe_DStarC0 to PXIe_DStarC16 and PXIe_DStarB: 18 sources that join the
        // 34 two-way terminals, which gives the 52 below.
        EXPECT_EQ(r, b || (id >= 56 && id <= 73)) << id;
    }
    // The totals tie together: 34 + 28 + 39 = 101 ids have a route class, and 131 - 101 leaves the
    // 30 unclassified. Adding a terminal or moving one to another route class has to change these
    // figures.
    EXPECT_EQ(bidirectional, 34u);
    EXPECT_EQ(sourceOnly, 28u);
    EXPECT_EQ(destinationOnly, 39u);
    EXPECT_EQ(clock, 5u);
    EXPECT_EQ(async, 5u);
    EXPECT_EQ(sync, 3u);
    EXPECT_EQ(reset, 52u);
    EXPECT_EQ(unclassified, 30u);
    EXPECT_FALSE(catalogue.IsSourceTerminal(0xFFFFFFFF));
}

TEST(TerminalExpert, PerPfiAttributesNameTheirTerminal) {
    TerminalExpert catalogue;
    // Both groups count up from PFI0, whose id is 10: 1150103 and 1150119 both give 13, PFI3.
    for (uint32_t n = 0; n < 6; ++n) {
        EXPECT_EQ(catalogue.GetTerminalIdWithAttribute(1150100 + n), 10 + n);  // levels
        EXPECT_EQ(catalogue.GetTerminalIdWithAttribute(1150116 + n), 10 + n);  // flags
    }
    EXPECT_EQ(catalogue.GetTerminalIdWithAttribute(1150117), 11u);
    // The first five sit right beside the two groups, 1150100 to 1150105 and 1150116 to 1150121,
    // or between them. 0 matters because subtracting a group's base from it would wrap round to a
    // large unsigned number.
    for (uint32_t other : {1150099u, 1150106u, 1150110u, 1150115u, 1150122u, 0u, 0xFFFFFFFFu}) {
        expectFailure([&] { catalogue.GetTerminalIdWithAttribute(other); }, tamsaerr_invParameter,
                      "GetTerminalIdWithAttribute");
    }
}

TEST(TerminalExpert, SyncClockSourceTerminals) {
    TerminalExpert catalogue;
    // The index is the one the source registers use: 0 for the front clock and 1 for the rear.
    EXPECT_EQ(catalogue.GetSyncClockSourceTerminalName(0), "_FrontSyncClk");
    EXPECT_EQ(catalogue.GetSyncClockSourceTerminalName(1), "_RearSyncClk");
    // The index is signed, so a check of the upper end alone would let -1 and INT32_MIN through. A
    // bad one gives tamsaerr_internalSoftware, where an unknown id or attribute gives
    // tamsaerr_invParameter.
    for (int32_t which : {2, -1, INT32_MIN, INT32_MAX}) {
        expectFailure([&] { catalogue.GetSyncClockSourceTerminalName(which); }, tamsaerr_internalSoftware,
                      "GetSyncClockSourceTerminalName");
    }
}

}  // namespace
