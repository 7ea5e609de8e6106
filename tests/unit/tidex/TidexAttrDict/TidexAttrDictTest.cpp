// The attribute dictionary, its record checks, the member-name resolution
// and the type queries, against a service that logs every call.
#include "tidex/TidexApiAttrDict.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tamsa.h>

#include "tidex/TidexSession.h"
#include "unit/tidex/FakeService.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tamsa::TidexAttrData;
using tidextest::raisedBy;

// The order matters: perType pairs its eight names with these by index, so moving an entry here
// silently gives the 1150805 to 1150807 records the wrong types.
const char* const kTypes[] = {"IEEE 1588-2008", "IEEE 1588-2008 BC", "IEEE 802.1AS-2011", "IEEE 802.1AS-2011 TAB",
                              "GPS",            "PPS",               "IRIG-B",            "Free Running"};

// Collects the names by walking cJSON's linked list of siblings, so they come out in document
// order and a comparison checks the order too. A null object gives an empty list. The argument has
// to be an object: array elements carry no name, and a std::string can't be built from a null
// pointer.
std::vector<std::string> memberNames(const cJSON* object) {
    std::vector<std::string> names;
    for (const cJSON* child = object ? object->child : nullptr; child; child = child->next)
        names.push_back(child->string);
    return names;
}

TEST(TidexAttrDict, HoldsTheTimeReferenceAttributes) {
    // 63 is also the number of rows in entries(), so a new attribute needs this count and a row
    // there.
    EXPECT_EQ(tamsa::tidexAttrDict.size(), 63u);
    std::set<uint32_t> withoutItem;
    for (const auto& [id, data] : tamsa::tidexAttrDict) {
        // The bounds are the lowest and highest ids of the dictionary, the same two that are
        // compared with the header's constants at the end of this test.
        EXPECT_GE(id, 1150712u);
        EXPECT_LE(id, 1151254u);
        // The four accessor types, numbered as in Entry::valueType below.
        EXPECT_GE(data.valueType, 0);
        EXPECT_LE(data.valueType, 3);
        if (!data.requiresActiveItem) {
            withoutItem.insert(id);
            // Answered for whatever instance is selected, so every type
            // must resolve.
            for (const char* type : kTypes)
                EXPECT_NO_THROW(data.getMetaDataAttrKey(type)) << id << " " << type;
        }
    }
    // Equality of sets fails both for a missing id and for an extra one. 1150807 and 1150810 lie
    // among these ids but need an item, so they are not in the list.
    EXPECT_EQ(withoutItem, (std::set<uint32_t>{1150802, 1150804, 1150805, 1150806, 1150808, 1150809, 1150811}));
    // The ids are the public header's.
    EXPECT_EQ(TAMSA_ATTR_1588_PORT_STATE, 1150712);
    EXPECT_EQ(TAMSA_ATTR_PPS_INITIAL_TIME_FRACTIONAL_NANOSECONDS, 1151254);
}

// Every attribute of the dictionary with its record: whether it needs an
// active item, its accessor type and its whole key map.
struct Entry {
    uint32_t id;
    // When true, the lookup wants a non-empty item and takes the type of that item. When false,
    // the type comes from the selected instance.
    bool requiresActiveItem;
    int32_t valueType; // 0 ViString, 1 ViInt32, 2 ViReal64, 3 ViBoolean
    // Maps a type name to a member name. The key "all" stands for every type, even one outside
    // kTypes. An empty member name is still an entry: the type resolves, to "", whereas a type
    // with no entry raises tamsaerr_trTypeMismatch.
    std::map<std::string, std::string> keys;
};

// Type names, used as map keys in the table below. They have to match the strings of kTypes
// exactly, since type names are compared letter by letter.
const char* const k1588 = "IEEE 1588-2008";
const char* const k1588BC = "IEEE 1588-2008 BC";
const char* const k8021AS = "IEEE 802.1AS-2011";
const char* const k8021ASTAB = "IEEE 802.1AS-2011 TAB";

// One key for each of the eight types, in the order of kTypes.
std::map<std::string, std::string> perType(const std::array<const char*, 8>& names) {
    std::map<std::string, std::string> keys;
    // For example, names[4] goes to kTypes[4], "GPS", so 1150805 gets "utc offset" for GPS while
    // "IEEE 1588-2008" at index 0 gets "utcOffset_s". Empty names are stored too, which keeps all
    // eight types resolvable.
    for (size_t i = 0; i < names.size(); ++i)
        keys[kTypes[i]] = names[i];
    return keys;
}

const std::vector<Entry>& entries() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and both tests that loop over the table share one copy.
    static const std::vector<Entry> table = {
        // IEEE 1588-2008 ordinary clocks only.
        {1150712, true, 1, {{k1588, "portState"}}},
        {1150716, true, 1, {{k1588, "stepsRemoved"}}},
        {1150739, true, 1, {{k1588, "logSyncInterval"}}},
        {1150740, true, 2, {{k1588, "meanPathDelay_ns"}}},
        {1150741, true, 0, {{k1588, "gmIpAddress"}}},
        {1150742, true, 1, {{k1588, "bmcaMode"}}},
        {1150743, true, 0, {{k1588, "interface"}}},
        {1150752, true, 1, {{k1588, "localOffsetScaledLogVariance"}}},
        {1150763, true, 3, {{k1588, "leap59"}}},
        {1150764, true, 3, {{k1588, "leap61"}}},
        {1150765, true, 3, {{k1588, "timeTraceable"}}},
        {1150766, true, 3, {{k1588, "frequencyTraceable"}}},
        {1150768, true, 1, {{k1588, "timeSource"}}},
        // Ordinary and boundary clocks.
        {1150729, true, 0, {{k1588, "localClockId"}, {k1588BC, "localClockId"}}},
        {1150730, true, 1, {{k1588, "localClass"}, {k1588BC, "clockClass"}}},
        {1150731, true, 1, {{k1588, "localAccuracy"}, {k1588BC, "clockAccuracy"}}},
        {1150732, true, 1, {{k1588, "priority1"}, {k1588BC, "priority1"}}},
        {1150733, true, 1, {{k1588, "priority2"}, {k1588BC, "priority2"}}},
        {1150734, true, 0, {{k1588, "gmClockId"}, {k1588BC, "gmClockId"}}},
        {1150735, true, 1, {{k1588, "gmClass"}, {k1588BC, "gmClockClass"}}},
        {1150736, true, 1, {{k1588, "gmAccuracy"}, {k1588BC, "gmClockAccuracy"}}},
        {1150737, true, 1, {{k1588, "gmPriority1"}, {k1588BC, "gmPriority1"}}},
        {1150738, true, 1, {{k1588, "gmPriority2"}, {k1588BC, "gmPriority2"}}},
        // Every type.
        {1150802, false, 2, {{"all", ""}}},
        {1150804, false, 2, {{"all", "correctionNanos"}}},
        {1150808, false, 2, {{"all", ""}}},
        {1150809, false, 0, {{"all", ""}}},
        {1150810, true, 0, {{"all", "type"}}},
        {1150811, false, 0, {{"all", ""}}},
        {1150812, true, 3, {{"all", "isEnabled"}}},
        {1150813, true, 3, {{"all", ""}}},
        {1150853, true, 1, {{"all", "priority"}}},
        // A key per type: 1588, 1588 BC, 802.1AS, 802.1AS TAB, GPS, PPS,
        // IRIG-B, Free Running.
        {1150805, false, 1, perType({"utcOffset_s", "", "", "", "utc offset", "", "", ""})},
        {1150806, false, 3, perType({"utcOffsetValid", "", "", "", "utc offset valid", "", "", ""})},
        {1150807, true, 1,
         perType({"lastSyncId", "", "lastSyncId", "", "lastSyncId", "lastSyncId", "lastSyncId", ""})},
        // GPS receivers only.
        {1150900, true, 3, {{"GPS", "antenna connected"}}},
        {1150901, true, 3, {{"GPS", "recalculatePosition"}}},
        {1150902, true, 1, {{"GPS", "satellites available"}}},
        {1150903, true, 1, {{"GPS", "self-survey percent complete"}}},
        {1150904, true, 3, {{"GPS", "mobileMode"}}},
        {1150905, true, 1, {{"GPS", "status"}}},
        // IEEE 802.1AS-2011 time references only.
        {1151100, true, 1, {{k8021AS, "portState"}}},
        {1151111, true, 1, {{k8021AS, "logSyncInterval"}}},
        {1151112, true, 1, {{k8021AS, "logAnnounceInterval"}}},
        {1151113, true, 0, {{k8021AS, "interface"}}},
        {1151114, true, 1, {{k8021AS, "neighborPropDelayThreshold"}}},
        {1151115, true, 3, {{k8021AS, "asCapable"}}},
        // Time references and time-aware bridges, one name for both.
        {1151101, true, 0, {{k8021AS, "localClockId"}, {k8021ASTAB, "localClockId"}}},
        {1151102, true, 1, {{k8021AS, "clockClass"}, {k8021ASTAB, "clockClass"}}},
        {1151103, true, 1, {{k8021AS, "clockAccuracy"}, {k8021ASTAB, "clockAccuracy"}}},
        {1151104, true, 1, {{k8021AS, "priority1"}, {k8021ASTAB, "priority1"}}},
        {1151105, true, 1, {{k8021AS, "priority2"}, {k8021ASTAB, "priority2"}}},
        {1151106, true, 0, {{k8021AS, "gmClockId"}, {k8021ASTAB, "gmClockId"}}},
        {1151107, true, 1, {{k8021AS, "gmClockClass"}, {k8021ASTAB, "gmClockClass"}}},
        {1151108, true, 1, {{k8021AS, "gmClockAccuracy"}, {k8021ASTAB, "gmClockAccuracy"}}},
        {1151109, true, 1, {{k8021AS, "gmPriority1"}, {k8021ASTAB, "gmPriority1"}}},
        {1151110, true, 1, {{k8021AS, "gmPriority2"}, {k8021ASTAB, "gmPriority2"}}},
        // IRIG-B inputs only.
        {1151200, true, 0, {{"IRIG-B", "irigMode"}}},
        // PPS inputs only.
        {1151250, true, 0, {{"PPS", "ppsTerminal"}}},
        {1151251, true, 3, {{"PPS", "useManualTime"}}},
        {1151252, true, 1, {{"PPS", "initialTimeSeconds"}}},
        {1151253, true, 1, {{"PPS", "initialTimeNanoseconds"}}},
        {1151254, true, 1, {{"PPS", "initialTimeFractionalNanoseconds"}}},
    };
    return table;
}

// Compares in both directions. The loop proves that each row is in the dictionary with the same
// record, and the two id sets then prove that the dictionary holds nothing beyond the rows.
TEST(TidexAttrDict, EveryAttributeWithItsRecord) {
    std::set<uint32_t> expected;
    for (const Entry& e : entries()) {
        expected.insert(e.id);
        const auto found = tamsa::tidexAttrDict.find(e.id);
        // An ASSERT rather than an EXPECT, because the next line dereferences the iterator, which
        // is undefined for end().
        ASSERT_NE(found, tamsa::tidexAttrDict.end()) << e.id;
        const TidexAttrData& data = found->second;
        EXPECT_EQ(data.requiresActiveItem, e.requiresActiveItem) << e.id;
        EXPECT_EQ(data.valueType, e.valueType) << e.id;
        // The whole map is compared, so a type mapped to "" and a type left out count as
        // different. The lookup treats them differently as well.
        EXPECT_EQ(data.metaDataAttrKeys, e.keys) << e.id;
    }
    std::set<uint32_t> held;
    for (const auto& entry : tamsa::tidexAttrDict)
        held.insert(entry.first);
    EXPECT_EQ(held, expected);
}

TEST(TidexAttrDict, MemberNamesPerInstanceType) {
    // The eight types, a name outside them and the empty type of an
    // instance whose type is null; type names compare exactly.
    std::vector<std::string> types(std::begin(kTypes), std::end(kTypes));
    // None of these is a known type: the third differs from a real one just in letter case and the
    // last in a trailing space. They resolve through an "all" entry or not at all.
    for (const char* other : {"Something Else", "", "ieee 1588-2008", "GPS "})
        types.push_back(other);
    for (const Entry& e : entries()) {
        const TidexAttrData& data = tamsa::tidexAttrDict.at(e.id);
        for (const std::string& type : types) {
            // Works out the expected result from the table alone: "all" first, then the type's own
            // entry. For 1150730 and "IEEE 1588-2008 BC" there is no "all", so the own entry gives
            // "clockClass". For 1150810 and "" the "all" entry gives "type". For 1150900 and "PPS"
            // both searches fail and a mismatch is expected.
            const auto all = e.keys.find("all");
            const auto own = e.keys.find(type);
            const auto key = all != e.keys.end() ? all : own;
            if (key != e.keys.end()) {
                EXPECT_EQ(data.getMetaDataAttrKey(type), key->second) << e.id << " \"" << type << '"';
                EXPECT_NO_THROW(data.verifyAttrValidForTimeRef(type)) << e.id << " \"" << type << '"';
            } else {
                // Both methods raise the same code for a missing type, so the func member of the
                // debug object is what tells which of them refused.
                tidextest::Raised raised = raisedBy([&] { data.getMetaDataAttrKey(type); });
                EXPECT_EQ(raised.code, tamsaerr_trTypeMismatch) << e.id << " \"" << type << '"';
                EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getMetaDataAttrKey");
                tidextest::Raised check = raisedBy([&] { data.verifyAttrValidForTimeRef(type); });
                EXPECT_EQ(check.code, tamsaerr_trTypeMismatch) << e.id << " \"" << type << '"';
                EXPECT_EQ(check.text({"tamsa_debug", "func"}), "verifyAttrValidForTimeRef");
            }
        }
    }
}

TEST(TidexAttrData, RecordChecks) {
    // Two hand-made records, independent of the dictionary. This one needs an item, is read as
    // ViInt32 and has an empty member name for PPS. The other needs no item and has an entry for
    // GPS beside "all", so the precedence between them shows.
    const TidexAttrData instance(true, 1, {{"GPS", "status"}, {"PPS", ""}});
    const TidexAttrData service(false, 2, {{"all", "first"}, {"GPS", "second"}});

    // The return value tells whether the record needs an item. A needed item that is given yields
    // true, a needed item that is missing raises, and a record that needs none yields false
    // whatever is passed.
    EXPECT_TRUE(instance.verifyActiveItemProvided("GPS_1"));
    // The cast gives both elements the type const char*. A bare nullptr beside a string literal
    // would leave the list without a common element type, and the loop would not compile.
    for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
        tidextest::Raised raised = raisedBy([&] { instance.verifyActiveItemProvided(missing); });
        EXPECT_EQ(raised.code, tamsaerr_terminalNotSpecified);
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "verifyActiveItemProvided");
    }
    EXPECT_FALSE(service.verifyActiveItemProvided(nullptr));
    EXPECT_FALSE(service.verifyActiveItemProvided(""));

    EXPECT_NO_THROW(instance.verifyAttrValidForFunction(1));
    // The three other accessor types and a value outside the range. The check is for equality, not
    // for a range.
    for (int32_t other : {0, 2, 3, -1}) {
        tidextest::Raised raised = raisedBy([&] { instance.verifyAttrValidForFunction(other); });
        EXPECT_EQ(raised.code, tamsaerr_invalidType) << other;
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "verifyAttrValidForFunction");
    }

    // "all" wins over the type's own entry; an empty name is an entry.
    EXPECT_EQ(service.getMetaDataAttrKey("GPS"), "first");
    // A type without an entry of its own resolves through "all" as well.
    EXPECT_EQ(service.getMetaDataAttrKey("anything"), "first");
    EXPECT_EQ(instance.getMetaDataAttrKey("PPS"), "");
    EXPECT_NO_THROW(instance.verifyAttrValidForTimeRef("PPS"));
    // The record keeps its own copy of the map.
    std::map<std::string, std::string> keys{{"GPS", "a"}};
    // The source map is changed after construction. Were the record to refer to it instead of
    // copying, the lookup below would return "b".
    const TidexAttrData copied(true, 0, keys);
    keys["GPS"] = "b";
    EXPECT_EQ(copied.getMetaDataAttrKey("GPS"), "a");
}

class AttrDataLookup : public ::testing::Test {
protected:
    AttrDataLookup() {
        // The plain pointer is taken before the move, since owned is null afterwards. The session
        // then owns the fake, and the tests reach its log and settings through the pointer.
        auto owned = std::make_unique<tidextest::FakeService>();
        service = owned.get();
        session = std::make_unique<tamsa::TidexSession>(std::move(owned));
        service->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
        service->addInstance("BC_1", "IEEE 1588-2008 BC");
        service->addInstance("GPS_1", "GPS");
        // A type outside the eight, which resolves only through "all" entries. The raw variant
        // below stores a JSON null as the type, which the session reads as an empty type name.
        service->addInstance("Odd_1", "Something Else");
        service->addInstanceRaw("Null_1", "null");
    }

    // Not owned here: it points into the session and is valid only as long as the session lives.
    tidextest::FakeService* service;
    std::unique_ptr<tamsa::TidexSession> session;
};

TEST_F(AttrDataLookup, ChecksInOrderWithTheirServiceCalls) {
    // Rows that break two rules at once pin the order of the checks. 1150712 with GPS_1 and
    // accessor 0 has both a wrong type and a wrong accessor, and the type mismatch wins. For
    // attributes without an item the accessor comes before the member name: 1150805 with accessor
    // 0 and Odd_1 selected could not be resolved either, yet raises tamsaerr_invalidType.
    struct {
        uint32_t id;
        const char* item;
        int32_t valueType;
        const char* selected; // NULL: nothing selected
        int32_t code;         // 0: resolves to key
        const char* func;     // of the failure's debug object
        const char* key;
        // Counts the logged service calls. An item attribute costs one type query. An attribute
        // without an item costs the selection query, plus a type query if something is selected:
        // 1150805 makes one call with no selection and two with GPS_1 selected.
        size_t calls;
    } const cases[] = {
        // Unknown ids fail before the service is asked.
        {1150800, "GPS_1", 1, nullptr, tamsaerr_nsupAttr, "getAttrData", nullptr, 0},
        {1150000, nullptr, 0, nullptr, tamsaerr_nsupAttr, "getAttrData", nullptr, 0},
        // An instance attribute needs its item, still before any call.
        {1150712, nullptr, 1, nullptr, tamsaerr_terminalNotSpecified, "verifyActiveItemProvided", nullptr, 0},
        {1150712, "", 1, nullptr, tamsaerr_terminalNotSpecified, "verifyActiveItemProvided", nullptr, 0},
        // One type query, then the type check.
        {1150712, "GPS_1", 1, nullptr, tamsaerr_trTypeMismatch, "verifyAttrValidForTimeRef", nullptr, 1},
        {1150712, "BC_1", 1, nullptr, tamsaerr_trTypeMismatch, "verifyAttrValidForTimeRef", nullptr, 1},
        {1150712, "Null_1", 1, nullptr, tamsaerr_trTypeMismatch, "verifyAttrValidForTimeRef", nullptr, 1},
        {1150712, "IEEE 1588-2008_1", 1, nullptr, 0, nullptr, "portState", 1},
        {1150730, "BC_1", 1, nullptr, 0, nullptr, "clockClass", 1},
        {1150853, "Odd_1", 1, nullptr, 0, nullptr, "priority", 1},
        {1150810, "Null_1", 0, nullptr, 0, nullptr, "type", 1},
        // The accessor's type is checked last, after the type query.
        {1150732, "IEEE 1588-2008_1", 0, nullptr, tamsaerr_invalidType, "verifyAttrValidForFunction", nullptr, 1},
        {1150712, "GPS_1", 0, nullptr, tamsaerr_trTypeMismatch, "verifyAttrValidForTimeRef", nullptr, 1},
        // An unknown instance fails in the type query with the service's error.
        {1150732, "Unknown_1", 0, nullptr, tidextest::kInstanceNotFound, nullptr, nullptr, 1},
        // Attributes without an item: the selected instance's type, or
        // "Free Running"; the given item is ignored.
        {1150805, "GPS_1", 1, nullptr, 0, nullptr, "", 1},
        {1150805, nullptr, 1, "GPS_1", 0, nullptr, "utc offset", 2},
        {1150805, "GPS_1", 1, "IEEE 1588-2008_1", 0, nullptr, "utcOffset_s", 2},
        {1150805, nullptr, 1, "Null_1", 0, nullptr, "", 2},
        {1150806, "", 3, "Odd_1", tamsaerr_trTypeMismatch, "getMetaDataAttrKey", nullptr, 2},
        {1150805, nullptr, 0, "Odd_1", tamsaerr_invalidType, "verifyAttrValidForFunction", nullptr, 2},
        {1150805, nullptr, 1, "Unknown_1", tidextest::kInstanceNotFound, nullptr, nullptr, 2},
        {1150804, nullptr, 2, "Odd_1", 0, nullptr, "correctionNanos", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " item " << (c.item ? c.item : "NULL") << " type " << c.valueType
                                          << " selected " << (c.selected ? c.selected : "none"));
        // The log and the selection persist in the fake between rows, so both are set anew before
        // each lookup.
        service->calls.clear();
        if (c.selected)
            service->selected = c.selected;
        else
            service->selected.reset();
        std::string key;
        tidextest::Raised raised =
            raisedBy([&] { key = tamsa::getAttrData(*session, c.item, c.id, c.valueType); });
        EXPECT_EQ(raised.code, c.code);
        // Null in rows that succeed and in rows where the service's own error passes through, so
        // there is no function name to compare.
        if (c.func) {
            EXPECT_EQ(raised.text({"tamsa_debug", "func"}), c.func);
        }
        if (c.key) {
            EXPECT_EQ(key, c.key);
        }
        EXPECT_EQ(service->calls.size(), c.calls);
        // Resolving a name has to stay read-only, whether it succeeds or fails.
        EXPECT_TRUE(service->writes().empty());
    }
}

// Covers the getAttrData overload that takes an instance name and no accessor type. It asks for
// the type first and looks up the id afterwards, the reverse of the checked overload, so here an
// unknown id with a named instance still costs one call.
TEST_F(AttrDataLookup, ResolvesWithoutChecksForAChosenInstance) {
    struct {
        const char* trId;
        uint32_t id;
        int32_t code;
        const char* key;
        size_t calls;
    } const cases[] = {
        // The empty name stands for "Free Running", and nothing is asked.
        {"", 1150807, 0, "", 0},
        {"", 1150712, tamsaerr_trTypeMismatch, nullptr, 0},
        {"", 1150800, tamsaerr_nsupAttr, nullptr, 0},
        // Neither the item rule nor the accessor type is checked.
        {"GPS_1", 1150805, 0, "utc offset", 1},
        {"IEEE 1588-2008_1", 1150807, 0, "lastSyncId", 1},
        {"BC_1", 1150807, 0, "", 1},
        // The type query comes first, so its failure wins.
        {"GPS_1", 1150800, tamsaerr_nsupAttr, nullptr, 1},
        {"Unknown_1", 1150800, tidextest::kInstanceNotFound, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.trId << "\" " << c.id);
        service->calls.clear();
        // A start value that no row expects, so a row with the expected name "" proves that an
        // empty name was really returned.
        std::string key = "unchanged";
        tidextest::Raised raised = raisedBy([&] { key = tamsa::getAttrData(*session, std::string(c.trId), c.id); });
        EXPECT_EQ(raised.code, c.code);
        if (c.key) {
            EXPECT_EQ(key, c.key);
        }
        EXPECT_EQ(service->calls.size(), c.calls);
    }
}

TEST_F(AttrDataLookup, TypeQueries) {
    EXPECT_EQ(session->getTrType("BC_1"), "IEEE 1588-2008 BC");
    // The exact log shows that one query for the "type" member is enough and that the selection is
    // not asked for.
    EXPECT_EQ(service->calls, std::vector<std::string>{"getTrAttrJson BC_1 type"});
    EXPECT_EQ(session->getTrType("Null_1"), "");
    // The member matches in any letter case.
    service->reply("Cased_1", "type", R"({"TYPE":"GPS"})");
    EXPECT_EQ(session->getTrType("Cased_1"), "GPS");

    const std::string withoutType = R"({"isEnabled":true})";
    service->reply("Bare_1", "type", withoutType);
    tidextest::Raised raised = raisedBy([&] { session->getTrType("Bare_1"); });
    EXPECT_EQ(raised.code, tamsaerr_trAttrNotFound);
    // The names are compared as a list, so the order of the debug members counts as well. The json
    // member holds the service's reply unchanged.
    EXPECT_EQ(memberNames(raised.member({"tamsa_debug"})), (std::vector<std::string>{"message", "json", "key"}));
    EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Failed to parse time reference type from Tidex metadata.");
    EXPECT_EQ(raised.text({"tamsa_debug", "json"}), withoutType);
    EXPECT_EQ(raised.text({"tamsa_debug", "key"}), "type");

    // A type member that is present but not a string fails with another code than an absent one,
    // while the null of Null_1 above is accepted as an empty name.
    service->set("Numbered_1", "type", "7");
    EXPECT_EQ(raisedBy([&] { session->getTrType("Numbered_1"); }).code, -52004);

    service->calls.clear();
    // With nothing selected the result is empty without a type query, because there is no instance
    // to ask about. The lookup turns this case into "Free Running".
    EXPECT_EQ(session->getSelectedTrType(), "");
    EXPECT_EQ(service->calls, std::vector<std::string>{"getSelectedTrId"});
    service->selected = "GPS_1";
    service->calls.clear();
    EXPECT_EQ(session->getSelectedTrType(), "GPS");
    EXPECT_EQ(service->calls, (std::vector<std::string>{"getSelectedTrId", "getTrAttrJson GPS_1 type"}));
}

} // namespace
