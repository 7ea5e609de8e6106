// The in-memory configuration: its token index, adding and removing
// devices, and copies that share nothing with their source.
#include "config/ConfigurationData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/TokenMembers.h"
#include "unit/config/ConfigFakes.h"

namespace {

using configtest::compact;
using configtest::memberNames;
using configtest::orderedData;
using configtest::thrownCode;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::DeviceEntry;

// Two tokens of one module as the two PCI iterators print them.
const char* const kUpper = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";
// Differs from kUpper only in the case of its hexadecimal letters. A search that ignores case,
// such as cJSON_GetObjectItem, would take one for the other.
const char* const kLower = "PCI:VEN_abcd&DEV_5a31&SUBSYS_abcd0012&REV_01/0000:00:e0";

// The caller owns the parsed tree. The tests hand it to addDevice and do not delete it themselves.
cJSON* object(const char* text) { return cJSON_Parse(text); }

// Writes the same text into both objects of the device, as "alias" in the persistent one and as
// "of" in the run-time one, so a test can tell whether the two still belong together. The alias is
// not escaped and must not contain quotes or backslashes.
void add(ConfigurationData& data, const char* token, const char* alias)
{
    const std::string persistent = std::string(R"({"alias":")") + alias + "\"}";
    const std::string runtime = std::string(R"({"of":")") + alias + "\"}";
    data.addDevice(token, object(persistent.c_str()), object(runtime.c_str()));
}

// Lists the tokens in index order, which differs from the order of addition, and checks on the way
// that each key has the same text as its entry's token.
std::vector<std::string> tokens(const ConfigurationData& data)
{
    std::vector<std::string> result;
    for (const auto& [token, entry] : data.entries()) {
        EXPECT_EQ(std::string(token), entry->getToken());
        result.push_back(entry->getToken());
    }
    return result;
}

// Every entry addresses its own members of both objects.
void expectInvariant(const ConfigurationData& data)
{
    // Compares addresses rather than contents: an entry that pointed to an equal copy would miss
    // later changes to the document.
    for (const auto& [token, entry] : data.entries()) {
        EXPECT_EQ(entry->getJson(1), cJSON_GetObjectItemCaseSensitive(data.getJson(1), token)) << token;
        EXPECT_EQ(entry->getJson(0), cJSON_GetObjectItemCaseSensitive(data.getJson(0), token)) << token;
    }
    // With the loop above, equal sizes rule out members that have no entry, such as one left
    // behind by an incomplete removal.
    EXPECT_EQ(static_cast<std::size_t>(cJSON_GetArraySize(data.getJson(1))), data.entries().size());
    EXPECT_EQ(static_cast<std::size_t>(cJSON_GetArraySize(data.getJson(0))), data.entries().size());
}

TEST(ConfigurationData, StartsAsTheDefaultDocument)
{
    const ConfigurationData data;
    EXPECT_EQ(compact(data.getDocument()), R"({"version":1,"oldest_compatible_version":1,"devices":{}})");
    EXPECT_EQ(compact(data.getJson(0)), "{}");
    // Only 0, the run-time object, and 1, the "devices" object inside the document, select
    // something.
    EXPECT_EQ(data.getJson(2), nullptr);
    EXPECT_TRUE(data.entries().empty());
}

TEST(ConfigurationData, EntriesAreOrderedByteWiseAndFoundExactly)
{
    ConfigurationData data;
    add(data, kLower, "lower");
    add(data, "PCI:VEN_1234", "pci");
    add(data, kUpper, "upper");
    add(data, "FAKE:TAMSA:b", "fakeB");
    // The token ends after its prefix and still counts as a device of its own. It sorts before
    // "FAKE:TAMSA:b", being a prefix of it.
    add(data, "FAKE:TAMSA:", "fakeEmpty");

    // Simulated devices first, upper-case hexadecimal before lower case.
    EXPECT_EQ(tokens(data), (std::vector<std::string>{"FAKE:TAMSA:", "FAKE:TAMSA:b", "PCI:VEN_1234", kUpper, kLower}));
    // "devices" keeps the order of addition.
    EXPECT_EQ(memberNames(data.getJson(1)),
              (std::vector<std::string>{kLower, "PCI:VEN_1234", kUpper, "FAKE:TAMSA:b", "FAKE:TAMSA:"}));
    expectInvariant(data);

    // Searches through a const reference, so the lookup that readers of shared data use is the one
    // checked.
    const ConfigurationData& shared = data;
    ASSERT_NE(shared.find(kUpper), nullptr);
    EXPECT_EQ(qxjsonconfig::getEntryString(*shared.find(kUpper), "alias", 1), "upper");
    EXPECT_EQ(qxjsonconfig::getEntryString(*shared.find(kLower), "alias", 1), "lower");
    EXPECT_EQ(qxjsonconfig::getEntryString(*shared.find(kLower), "of", 0), "lower");
    EXPECT_EQ(shared.find("pci:ven_1234"), nullptr);
    // This token would sort between "FAKE:TAMSA:b" and the first PCI token. A search that took the
    // next entry in order without comparing it for equality would return that PCI device.
    EXPECT_EQ(shared.find("FAKE:TAMSA:c"), nullptr);
}

TEST(ConfigurationData, DuplicateTokenIsRefusedAndChangesNothing)
{
    ConfigurationData data;
    add(data, kUpper, "first");
    const std::string before = compact(data.getDocument());

    std::string detail;
    // The refused call has already built both JSON objects, so the checks below look for traces of
    // them in the configuration.
    EXPECT_EQ(thrownCode([&] { add(data, kUpper, "second"); }, &detail), -52013);
    EXPECT_EQ(orderedData(detail),
              (std::vector<std::string>{std::string(R"({"type":"usage","usage":"kUsageTypeToken","value":")") +
                                        kUpper + R"(","value_type":"string"})"}));
    EXPECT_NE(detail.find(R"("translator":"vclator_tamsa")"), std::string::npos) << detail;
    EXPECT_EQ(compact(data.getDocument()), before);
    EXPECT_EQ(data.entries().size(), 1u);
    // The document does not contain the run-time object. A second run-time member added before the
    // refusal would show only in the sizes compared here.
    expectInvariant(data);
}

TEST(ConfigurationData, RemovingTakesOnlyTheExactToken)
{
    ConfigurationData data;
    add(data, kUpper, "upper");
    add(data, kLower, "lower");

    // kUpper was added first, so a removal that ignored case would meet it first and take the
    // wrong device.
    data.removeDevice(kLower);
    EXPECT_EQ(tokens(data), (std::vector<std::string>{kUpper}));
    EXPECT_EQ(compact(data.getJson(1)), std::string("{\"") + kUpper + R"(":{"alias":"upper"}})");
    EXPECT_EQ(compact(data.getJson(0)), std::string("{\"") + kUpper + R"(":{"of":"upper"}})");
    expectInvariant(data);

    std::string detail;
    // The hexadecimal literal does not fit a signed 32-bit integer. The cast turns it into
    // -1074097793, the form in which the code is thrown.
    EXPECT_EQ(thrownCode([&] { data.removeDevice(kLower); }, &detail), static_cast<int32_t>(0xBFFA917F));
    EXPECT_EQ(orderedData(detail).size(), 1u);
    EXPECT_NE(detail.find(kLower), std::string::npos) << detail;
    EXPECT_EQ(data.entries().size(), 1u);
}

TEST(ConfigurationData, RemovingByTheEntrysOwnTokenText)
{
    ConfigurationData data;
    add(data, kUpper, "upper");
    // The argument points into the entry that is being removed, so removeDevice must not read it
    // after the entry's token has been destroyed.
    data.removeDevice(data.find(kUpper)->getToken().c_str());
    EXPECT_TRUE(data.entries().empty());
    EXPECT_EQ(compact(data.getJson(1)), "{}");
    EXPECT_EQ(compact(data.getJson(0)), "{}");
}

TEST(ConfigurationData, CloneOutlivesItsSourceAndKeepsCaseDifferingTokensApart)
{
    auto source = std::make_unique<ConfigurationData>();
    add(*source, kUpper, "upper");
    add(*source, kLower, "lower");
    add(*source, "FAKE:TAMSA:x", "fake");

    std::unique_ptr<ConfigurationData> copy(source->clone());
    // Both texts are taken while the source exists, because it is destroyed before the comparison.
    const std::string document = compact(source->getDocument());
    const std::string runtime = compact(source->getJson(0));
    // Any pointer the copy still shared with its source would dangle from here on, and the reads
    // below would run into it.
    source.reset();

    EXPECT_EQ(compact(copy->getDocument()), document);
    EXPECT_EQ(compact(copy->getJson(0)), runtime);
    EXPECT_EQ(tokens(*copy), (std::vector<std::string>{"FAKE:TAMSA:x", kUpper, kLower}));
    expectInvariant(*copy);
    EXPECT_EQ(qxjsonconfig::getEntryString(*copy->find(kUpper), "of", 0), "upper");
    // A copy that paired run-time members without regard to case would find kUpper's member first
    // and give "upper" here.
    EXPECT_EQ(qxjsonconfig::getEntryString(*copy->find(kLower), "of", 0), "lower");

    // The copy's objects are its own.
    cJSON_AddNumberToObject(copy->find(kUpper)->getJson(1), "changed", 1);
    // The clone is taken from a copy that was changed after it was made, and the copy is then
    // destroyed. The new member must therefore have been duplicated from the copy's current state.
    std::unique_ptr<ConfigurationData> second(copy->clone());
    copy.reset();
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(second->find(kUpper)->getJson(1), "changed"), nullptr);
}

TEST(ConfigurationData, CopyNeedsARunTimeMemberForEveryDevice)
{
    ConfigurationData data;
    add(data, kUpper, "upper");
    // A run-time member that differs in case does not stand in for it.
    cJSON* runtime = data.getJson(0);
    // Renames the run-time member in place, leaving the persistent one under kUpper. cJSON
    // releases names with its own deallocator, so both the old and the new text go through
    // cJSON_free and cJSON_malloc.
    cJSON_free(runtime->child->string);
    runtime->child->string = static_cast<char*>(cJSON_malloc(std::strlen(kLower) + 1));
    std::strcpy(runtime->child->string, kLower);
    std::string detail;
    EXPECT_EQ(thrownCode([&] { ConfigurationData copy(data); }, &detail), -52006);
    EXPECT_NE(detail.find(R"("error_constant":"jsonErrorsObjectItemNotFound")"), std::string::npos) << detail;
}

// The index of an object's members finds what the walk by token finds,
// and fails where it fails, with the same code.
TEST(TokenMembers, FindsWhatTheWalkByTokenFinds)
{
    // Returns the member together with the code, 0 on success, so that one comparison covers both
    // what was found and how the search failed.
    const auto walked = [](const cJSON* object, const char* token) -> std::pair<const cJSON*, int32_t> {
        try {
            return {qxjsonconfig::getTokenMember(object, token), 0};
        } catch (const qxerr::ExceptionBase& e) {
            return {nullptr, e.code()};
        }
    };
    const auto indexed = [](const qxjsonconfig::TokenMembers& members, const char* token)
        -> std::pair<const cJSON*, int32_t> {
        try {
            return {members.get(token), 0};
        } catch (const qxerr::ExceptionBase& e) {
            return {nullptr, e.code()};
        }
    };
    // The name "a" occurs twice and the first member must win, while "A" is a separate member.
    const configtest::Json object = configtest::parse(R"({"a":1,"A":2,"a":3,"b":{}})");
    // A member without a name ends the walk; what follows it is not found.
    cJSON* unnamed = cJSON_CreateNumber(4);
    // Adding the item as if to an array links it into the object without a name. The object owns
    // it from then on.
    cJSON_AddItemToArray(object.get(), unnamed);
    cJSON_AddItemToObject(object.get(), "c", cJSON_CreateNumber(5));
    // The only element of the list has no name, and the "a" inside it lies one level too deep, so
    // every token is missing here.
    const configtest::Json list = configtest::parse(R"([{"a":1}])");
    for (const cJSON* tree : {object.get(), list.get()}) {
        const qxjsonconfig::TokenMembers members(tree);
        for (const char* token : {"a", "A", "b", "B", "c", "", "a "}) {
            SCOPED_TRACE(token);
            EXPECT_EQ(indexed(members, token), walked(tree, token));
            // Where get throws, find returns a null pointer instead.
            EXPECT_EQ(members.find(token), walked(tree, token).first);
        }
    }
    // Checks directly that the first "a" is the one found, without relying on the walk to be
    // right.
    EXPECT_EQ(qxjsonconfig::TokenMembers(object.get()).find("a"), object->child);
}

TEST(EntryAccessors, GetEntryStringSelectsTheObjectAndChecksTheType)
{
    ConfigurationData data;
    data.addDevice("FAKE:TAMSA:x", object(R"({"alias":"Sync1","n":5})"), object(R"({"interface_path":"/dev/x"})"));
    const DeviceEntry& entry = *data.find("FAKE:TAMSA:x");
    // Member names within an entry are matched without regard to case, unlike device tokens.
    EXPECT_EQ(qxjsonconfig::getEntryString(entry, "ALIAS", 1), "Sync1");
    EXPECT_EQ(qxjsonconfig::getEntryString(entry, "interface_path", 0), "/dev/x");
    // A member that exists but is not a string gives another code than a missing one. In the next
    // line the alias is missing because only the persistent object has it.
    EXPECT_EQ(thrownCode([&] { qxjsonconfig::getEntryString(entry, "n", 1); }), -52004);
    EXPECT_EQ(thrownCode([&] { qxjsonconfig::getEntryString(entry, "alias", 0); }), -52006);
    EXPECT_EQ(entry.getJson(2), nullptr);
}

}  // namespace
