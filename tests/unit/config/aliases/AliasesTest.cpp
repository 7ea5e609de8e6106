// Alias factories: the renaming steps, numbered aliases and aliases after
// the PXI chassis and slot, compared by Unicode case folding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/PXIAliasFactory.h"
#include "config/SimpleAliasFactory.h"
#include "config/SimpleRenamer.h"
#include "config/TakenAliases.h"
#include "unit/config/ConfigFakes.h"

namespace {

using configtest::completeDevice;
using configtest::FakeDeviceIterator;
using configtest::MockVPXILibrary;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::SimpleRenamer;
using testing::_;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::StrictMock;

// A configuration whose devices carry the given aliases (in token order).
void addAliases(ConfigurationData& data, const std::vector<std::string>& aliases)
{
    for (const std::string& alias : aliases) {
        std::size_t n = data.entries().size();
        while (data.find(("PCI:" + std::to_string(n)).c_str()) != nullptr) {
            ++n;
        }
        const std::string token = "PCI:" + std::to_string(n);
        cJSON* persistent = cJSON_CreateObject();
        cJSON_AddStringToObject(persistent, "alias", alias.c_str());
        data.addDevice(token.c_str(), persistent, cJSON_CreateObject());
    }
}

// A persistent object that holds the alias.
configtest::Json aliasRecord(const std::string& alias)
{
    return configtest::parse((R"({"alias":")" + alias + "\"}").c_str());
}

TEST(SimpleRenamer, Steps)
{
    struct Case {
        const char* name;
        std::size_t digitsStart;
        const char* suffixed;
        const char* incremented;
    };
    const Case cases[] = {
        {"", 0, "_1", "1"},
        {"123", 0, "123_1", "124"},
        {"PXI1Slot4", 8, "PXI1Slot4_1", "PXI1Slot5"},
        {"Board_7", 6, "Board_7", "Board_8"},
        {"Board_", 6, "Board_", "Board_1"},
        {"Board_99", 6, "Board_99", "Board_100"},
        {"09", 0, "09_1", "10"},
        {"009", 0, "009_1", "010"},
        {"99", 0, "99_1", "100"},
        {"a9", 1, "a9_1", "a10"},
        {"ab", 2, "ab_1", "ab1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SimpleRenamer::trailingDigitsStart(c.name), c.digitsStart);
        EXPECT_EQ(SimpleRenamer::appendRenameSuffix(c.name), c.suffixed);
        std::string text = c.name;
        SimpleRenamer::incrementDecimalString(text);
        EXPECT_EQ(text, c.incremented);
        const auto [head, digits] = SimpleRenamer::splitTrailingDigits(c.name);
        EXPECT_EQ(head + digits, c.name);
        EXPECT_EQ(head.size(), c.digitsStart);
    }
}

TEST(SimpleRenamer, UniqueNameCountsUpPastTakenNamesIgnoringCase)
{
    EXPECT_EQ(qxjsonconfig::makeUniqueName({}, "PXI1Slot4_1"), "PXI1Slot4_1");
    EXPECT_EQ(qxjsonconfig::makeUniqueName({"pxi1slot4_1"}, "PXI1Slot4_1"), "PXI1Slot4_2");
    EXPECT_EQ(qxjsonconfig::makeUniqueName({"Board_", "board_1", "BOARD_2"}, "Board_"), "Board_3");
    EXPECT_EQ(qxjsonconfig::makeUniqueName({"x_09"}, "x_09"), "x_10");
}

TEST(AliasTaken, FoldsCaseAndComparesWholeNames)
{
    EXPECT_FALSE(qxjsonconfig::aliasTaken("Sync1", {}));
    EXPECT_TRUE(qxjsonconfig::aliasTaken("Sync1", {"SYNC1"}));
    EXPECT_TRUE(qxjsonconfig::aliasTaken("Sync1", {"\xC5\xBFync1"}));  // U+017F LATIN SMALL LETTER LONG S
    EXPECT_FALSE(qxjsonconfig::aliasTaken("Sync2", {"Sync2 ", "Sync"}));
}

TEST(SimpleAliasFactory, LowestFreeNumber)
{
    struct Case {
        std::vector<std::string> stored;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "Sync1"},
        {{"Sync1", "SYNC3"}, "Sync2"},
        {{"Sync1", "SYNC3", "sync2"}, "Sync4"},
        {{"Sync2 "}, "Sync1"},
        {{"Sync1", "Sync2 "}, "Sync2"},
        {{"\xC5\xBFync1"}, "Sync2"},
        {{"PXI1Slot4", "Other"}, "Sync1"},
    };
    qxjsonconfig::SimpleAliasFactory factory("Sync");
    FakeDeviceIterator iterator({completeDevice("PCI:new", 0x5B51, 1)});
    for (const Case& c : cases) {
        ConfigurationData data;
        addAliases(data, c.stored);
        EXPECT_EQ(factory.makeAlias(iterator, data), c.expected);
    }
}

// The devices of one pass, each added once it has its alias, as the merge
// adds them: each takes the lowest number free at its turn. A device seen
// again gives its alias up and takes it again; an alias given up for good
// is free again.
TEST(SimpleAliasFactory, TheDevicesOfOnePassTakeTheLowestFreeNumbersInTurn)
{
    ConfigurationData data;
    addAliases(data, {"Sync2", "SYNC4", "\xC5\xBFync5", "Sync7 "});
    qxjsonconfig::SimpleAliasFactory factory("Sync");
    FakeDeviceIterator iterator({completeDevice("PCI:new", 0x5B51, 1)});
    std::vector<std::string> given;
    const auto next = [&] {
        given.push_back(factory.makeAlias(iterator, data));
        addAliases(data, {given.back()});
    };
    for (int i = 0; i < 5; ++i) {
        next();
    }
    EXPECT_EQ(given, (std::vector<std::string>{"Sync1", "Sync3", "Sync6", "Sync7", "Sync8"}));

    const auto tokenOf = [&](const std::string& alias) {
        for (const auto& [token, entry] : data.entries()) {
            if (qxjsonconfig::getEntryString(*entry, "alias", 1) == alias) {
                return std::string(token);
            }
        }
        return std::string();
    };
    const std::string seenAgain = tokenOf("Sync6");
    data.removeDevice(seenAgain.c_str());
    data.addDevice(seenAgain.c_str(), cJSON_Parse(R"({"alias":"Sync6"})"), cJSON_CreateObject());
    next();
    data.removeDevice(tokenOf("Sync3").c_str());
    next();
    next();
    EXPECT_EQ(given, (std::vector<std::string>{"Sync1", "Sync3", "Sync6", "Sync7", "Sync8", "Sync9", "Sync3",
                                               "Sync10"}));
}

// A stored alias that is no text names nothing, so it takes no name from a
// new device, also where it comes after the aliases were first asked for.
TEST(SimpleAliasFactory, StoredAliasThatIsNoStringTakesNoName)
{
    ConfigurationData data;
    data.addDevice("PCI:0", cJSON_Parse(R"({"ALIAS":7})"), cJSON_CreateObject());
    qxjsonconfig::SimpleAliasFactory factory("Sync");
    EXPECT_EQ(factory.makeNumberedAlias(data), "Sync1");

    data.addDevice("PCI:1", cJSON_Parse(R"({"alias":null})"), cJSON_CreateObject());
    data.addDevice("PCI:2", cJSON_Parse(R"({"alias":"Sync1"})"), cJSON_CreateObject());
    EXPECT_EQ(factory.makeNumberedAlias(data), "Sync2");
    data.removeDevice("PCI:1");
    data.removeDevice("PCI:0");
    EXPECT_EQ(factory.makeNumberedAlias(data), "Sync2");
}

// Two entries that hold one name (after folding): it stays taken until the
// last of them lets go, and an entry that takes another name lets its own
// go.
TEST(TakenAliases, ANameIsTakenWhileAnyEntryHoldsIt)
{
    qxjsonconfig::TakenAliases taken;
    taken.add("PCI:a", aliasRecord("Sync1").get());
    taken.add("PCI:b", aliasRecord("SYNC1").get());
    taken.add("PCI:c", aliasRecord("Sync2").get());
    taken.remove("PCI:a");
    EXPECT_TRUE(taken.taken("sync1"));
    taken.add("PCI:b", aliasRecord("Sync3").get());
    EXPECT_FALSE(taken.taken("Sync1"));
    EXPECT_TRUE(taken.taken("Sync3"));
    taken.remove("PCI:c");
    taken.remove("PCI:c");
    EXPECT_FALSE(taken.taken("Sync2"));

    const qxjsonconfig::TakenAliases listed({"Board", "board", "Other"});
    EXPECT_TRUE(listed.taken("BOARD"));
    EXPECT_FALSE(listed.taken("Board_1"));
}

// New devices beside a run of taken numbers, each added once it has its
// name: the run is counted past once, and each further device tries one
// name more, so that the names tried grow with the devices, not with their
// square.
TEST(TakenAliases, EachNameOfASequenceIsTriedOnceWhileTheTakenStayTaken)
{
    constexpr int kStored = 1000;
    constexpr int kNew = 1000;
    qxjsonconfig::TakenAliases taken;
    for (int i = 1; i <= kStored; ++i) {
        taken.add("PCI:stored" + std::to_string(i), aliasRecord("Sync" + std::to_string(i)).get());
    }
    std::size_t tried = 0;
    const qxjsonconfig::TakenAliases::Next next = [&tried](const std::string&, uint64_t n) {
        ++tried;
        return "Sync" + std::to_string(n + 1);
    };
    for (int i = 1; i <= kNew; ++i) {
        const std::string name = taken.firstFree("numbered:Sync", "Sync1", next);
        ASSERT_EQ(name, "Sync" + std::to_string(kStored + i));
        taken.add("PCI:new" + std::to_string(i), aliasRecord(name).get());
    }
    EXPECT_EQ(tried, static_cast<std::size_t>(kStored + kNew - 1));
}

// A chassis-query library that knows one device; other calls fail as the
// test sets them up.
class PxiAliasTest : public testing::Test {
protected:
    static constexpr qxvpxi_Handle kSession = 11;
    static constexpr qxvpxi_Handle kDevice = 22;

    void knowDevice(uint32_t chassis, uint32_t slot)
    {
        ON_CALL(library, openPXISession(1, _)).WillByDefault(Return(kSession));
        ON_CALL(library, openDeviceByAddr(kSession, _, _)).WillByDefault(Return(kDevice));
        ON_CALL(library, getU32Attribute(kDevice, QXVPXI_ATTR_CHASSIS_NUMBER, _)).WillByDefault(Return(chassis));
        ON_CALL(library, getU32Attribute(kDevice, QXVPXI_ATTR_SLOT_NUMBER, _)).WillByDefault(Return(slot));
    }

    std::string makeAlias(ConfigurationData& data)
    {
        qxjsonconfig::PXIAliasFactory factory(&library, "Sync");
        return factory.makeAlias(iterator, data);
    }

    NiceMock<MockVPXILibrary> library;
    FakeDeviceIterator iterator{{completeDevice("PCI:new", 0x5B51, 7, 8, 1)}};
};

TEST_F(PxiAliasTest, NamedAfterChassisAndSlotWithOneSessionPerCall)
{
    StrictMock<MockVPXILibrary> strict;
    {
        InSequence order;
        EXPECT_CALL(strict, openPXISession(1, _)).WillOnce(Return(kSession));
        EXPECT_CALL(strict, openDeviceByAddr(kSession, _, _))
            .WillOnce([](qxvpxi_Handle, const PxiDeviceAddress* address, qxerr_Status*) {
                EXPECT_EQ(address->reserved, 0u);
                EXPECT_EQ(address->bus, 7u);
                EXPECT_EQ(address->device, 8u);
                EXPECT_EQ(address->function, 1u);
                return kDevice;
            });
        EXPECT_CALL(strict, getU32Attribute(kDevice, 0x1000, _)).WillOnce(Return(1));
        EXPECT_CALL(strict, getU32Attribute(kDevice, 0x2008, _)).WillOnce(Return(4));
        EXPECT_CALL(strict, close(kDevice));
        EXPECT_CALL(strict, close(kSession));
    }
    ConfigurationData data;
    qxjsonconfig::PXIAliasFactory factory(&strict, "Sync");
    EXPECT_EQ(factory.makeAlias(iterator, data), "PXI1Slot4");
}

TEST_F(PxiAliasTest, TakenNamesGetASuffix)
{
    knowDevice(1, 4);
    struct Case {
        std::vector<std::string> stored;
        const char* expected;
    };
    const Case cases[] = {
        {{"PXI1Slot4"}, "PXI1Slot4_1"},
        {{"pxi1slot4"}, "PXI1Slot4_1"},
        {{"PXI1Slot4", "PXI1SLOT4_1"}, "PXI1Slot4_2"},
        {{"PXI1Slot4_1"}, "PXI1Slot4"},
        {{"Sync1"}, "PXI1Slot4"},
    };
    for (const Case& c : cases) {
        ConfigurationData data;
        addAliases(data, c.stored);
        EXPECT_EQ(makeAlias(data), c.expected);
    }
}

// Devices of one pass at one place, each added once it has its alias,
// count up past the names taken; one given up is free again.
TEST_F(PxiAliasTest, TheDevicesOfOnePassAtOnePlaceCountUpInTurn)
{
    knowDevice(1, 4);
    ConfigurationData data;
    addAliases(data, {"pxi1slot4_2", "PXI1Slot4_4 "});
    std::vector<std::string> given;
    const auto next = [&] {
        given.push_back(makeAlias(data));
        addAliases(data, {given.back()});
    };
    for (int i = 0; i < 4; ++i) {
        next();
    }
    data.removeDevice("PCI:2");
    next();
    next();
    EXPECT_EQ(given, (std::vector<std::string>{"PXI1Slot4", "PXI1Slot4_1", "PXI1Slot4_3", "PXI1Slot4_4", "PXI1Slot4",
                                               "PXI1Slot4_5"}));
}

// Each taken name after a place counts up on its own: the module of the
// next slot is named after that slot.
TEST_F(PxiAliasTest, TheTakenNamesOfTwoPlacesCountUpApart)
{
    ConfigurationData data;
    addAliases(data, {"PXI1Slot4", "PXI1Slot5"});
    std::vector<std::string> given;
    for (const int slot : {4, 5, 4, 5}) {
        given.push_back(qxjsonconfig::PXIAliasFactory::makePxiAlias(1, slot, data));
        addAliases(data, {given.back()});
    }
    EXPECT_EQ(given, (std::vector<std::string>{"PXI1Slot4_1", "PXI1Slot5_1", "PXI1Slot4_2", "PXI1Slot5_2"}));
}

// What a simulated-device file says of its place names nothing: the
// device the library would place in chassis 1, slot 4 is numbered, and the
// library is not asked.
TEST_F(PxiAliasTest, ASimulatedDeviceIsNumberedWhateverItsFileSaysOfItsPlace)
{
    knowDevice(1, 4);
    EXPECT_CALL(library, openPXISession(_, _)).Times(0);
    FakeDeviceIterator simulated({completeDevice("FAKE:TAMSA:a", 0x5B51, 7, 8, 1)});
    ConfigurationData data;
    addAliases(data, {"Sync1"});
    qxjsonconfig::PXIAliasFactory factory(&library, "Sync");
    EXPECT_EQ(factory.makeAlias(simulated, data), "Sync2");
}

TEST_F(PxiAliasTest, NumberedWhenTheLibraryCannotPlaceTheDevice)
{
    const auto fail = [](qxerr_Status* status) {
        qxerr_setCode(status, -1074118654);
        return 0;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"session fails",
         [&] { ON_CALL(library, openPXISession(1, _)).WillByDefault(testing::WithArg<1>(fail)); }},
        {"device unknown",
         [&] { ON_CALL(library, openDeviceByAddr(kSession, _, _)).WillByDefault(testing::WithArg<2>(fail)); }},
        {"slot unreadable",
         [&] { ON_CALL(library, getU32Attribute(kDevice, 0x2008, _)).WillByDefault(testing::WithArg<2>(fail)); }},
        {"chassis 0", [&] { knowDevice(0, 4); }},
        {"slot 0", [&] { knowDevice(1, 0); }},
        {"negative chassis", [&] { knowDevice(0xFFFFFFFFu, 4); }},
    };
    for (const auto& [what, setUp] : cases) {
        SCOPED_TRACE(what);
        knowDevice(1, 4);
        setUp();
        ConfigurationData data;
        addAliases(data, {"Sync1"});
        EXPECT_EQ(makeAlias(data), "Sync2");
    }
}

TEST_F(PxiAliasTest, WithoutLibraryNumberedAndNothingAsked)
{
    ConfigurationData data;
    addAliases(data, {"Sync1", "SYNC3"});
    qxjsonconfig::PXIAliasFactory factory(nullptr, "Sync");
    EXPECT_EQ(factory.makeAlias(iterator, data), "Sync2");
    EXPECT_TRUE(iterator.asked().empty());
}

TEST_F(PxiAliasTest, OtherFailuresPropagate)
{
    knowDevice(1, 4);
    ON_CALL(library, openDeviceByAddr(kSession, _, _))
        .WillByDefault([](qxvpxi_Handle, const PxiDeviceAddress*, qxerr_Status*) -> qxvpxi_Handle {
            throw std::runtime_error("not the library's failure");
        });
    ConfigurationData data;
    EXPECT_THROW(makeAlias(data), std::runtime_error);

    configtest::FakeDevice incomplete = completeDevice("PCI:new", 0x5B51, 7);
    incomplete.numbers.erase("pciDeviceNumber");
    FakeDeviceIterator partial({incomplete});
    qxjsonconfig::PXIAliasFactory factory(&library, "Sync");
    EXPECT_EQ(configtest::thrownCode([&] { factory.makeAlias(partial, data); }), -52006);
}

}  // namespace
