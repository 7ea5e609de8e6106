// One load-merge-save pass over a configuration file in a temporary folder,
// with a table iterator and the generic providers.
#include "config/Configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/AliasAttributeProvider.h"
#include "config/CompositeAttributeProvider.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceAttributeProvider.h"
#include "config/DeviceEntry.h"
#include "config/DeviceIteratorInterface.h"
#include "config/InterfacePathAttributeProvider.h"
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"
#include "config/LockableFile.h"
#include "config/PendingCopy.h"
#include "config/SerialNumberAttributeProvider.h"
#include "config/SimpleAliasFactory.h"
#include "support/qxsdbg.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/LineCapture.h"
#include "unit/config/store/GenericProviders.h"

namespace {

using configtest::compact;
using configtest::FakeDevice;
using configtest::FakeDeviceIterator;
using configtest::memberNames;
using configtest::orderedData;
using configtest::thrownCode;
using qxjsonconfig::Configuration;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::getEntryString;
using testing::_;

const char* const kUpper = "PCI:VEN_ABCD&DEV_5B51&SUBSYS_ABCD0012&REV_01/0000:00:e0";
const char* const kLower = "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_01/0000:00:e0";

using configtest::device;

using configtest::LineCapture;

class ConfigurationTest : public testing::Test {
protected:
    std::string path() const { return folder_.file("tamsa.config"); }
    std::string pendingPath() const { return path() + ".new"; }

    void writeFile(const std::string& text)
    {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string readFile() const
    {
        std::ifstream in(path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Dates the file back, so that any write shows in its modification time.
    void ageFile() const
    {
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path().c_str(), old, 0), 0);
    }
    bool fileAged() const
    {
        struct stat info {};
        EXPECT_EQ(stat(path().c_str(), &info), 0);
        return info.st_mtim.tv_sec == 1000000000;
    }

    // One pass, as the session factory runs it: a walk of its own for
    // each time the pass merges; returns a snapshot of the merged data.
    std::unique_ptr<ConfigurationData> run(std::vector<FakeDevice> devices = {},
                                           qxjsonconfig::AttributeProviderInterface* provider = nullptr)
    {
        qxjsonconfig::LockableFile file(path().c_str(), true);
        const auto walk = [&] { return std::make_unique<FakeDeviceIterator>(devices); };
        Configuration configuration(file, walk, provider != nullptr ? *provider : providers_);
        return std::unique_ptr<ConfigurationData>(configuration.getData().clone());
    }

    configtest::TempDir folder_;
    configtest::GenericProviders providers_;
};

TEST_F(ConfigurationTest, AMissingFileIsCreatedAndWrittenAtOnce)
{
    run({device("FAKE:TAMSA:dev1", "1A2B")});
    EXPECT_EQ(readFile(),
              "{\n"
              "\t\"version\":\t1,\n"
              "\t\"oldest_compatible_version\":\t1,\n"
              "\t\"devices\":\t{\n"
              "\t\t\"FAKE:TAMSA:dev1\":\t{\n"
              "\t\t\t\"alias\":\t\"Sync1\",\n"
              "\t\t\t\"serial_number\":\t\"1A2B\",\n"
              "\t\t\t\"simulated\":\tfalse\n"
              "\t\t}\n"
              "\t}\n"
              "}");
}

TEST_F(ConfigurationTest, AnEmptyFileStandsForTheDefaultDocumentAndIsWritten)
{
    writeFile("");
    const auto data = run();
    EXPECT_EQ(readFile(), "{\n\t\"version\":\t1,\n\t\"oldest_compatible_version\":\t1,\n\t\"devices\":\t{\n\t}\n}");
    EXPECT_TRUE(data->entries().empty());
}

TEST_F(ConfigurationTest, TextThatIsNotJsonFailsAndLeavesTheFile)
{
    for (const char* text : {" ", "\n", " \t\n", "{", "devices", "{\"version\":1,}"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        writeFile(text);
        EXPECT_EQ(thrownCode([&] { run({device("FAKE:TAMSA:x", "1")}); }), -52005);
        EXPECT_EQ(readFile(), text);
    }
}

TEST_F(ConfigurationTest, VersionCheck)
{
    enum class Outcome { accepted, code };
    struct Case {
        const char* header;
        Outcome outcome;
        int32_t code;
    };
    const Case cases[] = {
        {R"("version":1)", Outcome::accepted, 0},
        {R"("version":1.9)", Outcome::accepted, 0},
        {R"("version":2,"oldest_compatible_version":1)", Outcome::accepted, 0},
        {R"("version":1,"oldest_compatible_version":0)", Outcome::accepted, 0},
        {R"("version":0)", Outcome::code, static_cast<int32_t>(0xBFFA917E)},
        {R"("version":0,"oldest_compatible_version":1)", Outcome::code, static_cast<int32_t>(0xBFFA917E)},
        {R"("version":2)", Outcome::code, static_cast<int32_t>(0xBFFA917D)},
        {R"("version":1,"oldest_compatible_version":2)", Outcome::code, static_cast<int32_t>(0xBFFA917D)},
        // Versions that are no number the library reads: texts it refuses.
        {R"("version":"1")", Outcome::code, -52005},
        {R"("version":1,"oldest_compatible_version":"1")", Outcome::code, -52005},
        {R"("oldest_compatible_version":1)", Outcome::code, -52005},
        {R"("version":-1)", Outcome::code, -52005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = std::string("{") + c.header + R"(,"devices":{}})";
        writeFile(text);
        switch (c.outcome) {
        case Outcome::accepted:
            run();
            EXPECT_EQ(compact(configtest::parse(readFile().c_str()).get()),
                      R"({"version":1,"oldest_compatible_version":1,"devices":{}})");
            break;
        case Outcome::code:
            EXPECT_EQ(thrownCode([&] { run(); }), c.code);
            EXPECT_EQ(readFile(), text);
            break;
        }
    }
}

// A text that is JSON but no configuration is refused as a text that is not
// JSON is: the file's fault, neither the library's nor a missing device's.
// The detail keeps what refused it.
TEST_F(ConfigurationTest, ATextThatIsNoConfigurationFailsAsOneThatIsNotJson)
{
    struct Case {
        const char* text;
        std::optional<int32_t> causeCode;  // none where the cause is no status
        const char* cause;                 // a part of the cause's text
    };
    const Case cases[] = {
        {"[1]", -52004, R"("error_constant":"jsonErrorsNotAnObject")"},
        {"7", -52004, R"("error_constant":"jsonErrorsNotAnObject")"},
        {R"({"version":1})", -52006, R"("error_constant":"jsonErrorsObjectItemNotFound")"},
        {R"({"devices":{}})", -52006, R"("error_constant":"jsonErrorsObjectItemNotFound")"},
        {R"({"version":1,"devices":[]})", -52004, R"("error_constant":"jsonErrorsNotAnObject")"},
        {R"({"version":1,"devices":"x"})", -52004, R"("error_constant":"jsonErrorsNotAnObject")"},
        {R"({"version":true,"devices":{}})", -52004, R"("error_constant":"jsonErrorsTypeMismatch")"},
        {R"({"version":-1,"devices":{}})", std::nullopt, "negative overflow"},
        {R"({"version":4294967296,"devices":{}})", std::nullopt, "positive overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(c.text);
        std::string detail;
        EXPECT_EQ(thrownCode([&] { run({device("PCI:a", "1")}); }, &detail), -52005);
        EXPECT_EQ(readFile(), c.text);
        const configtest::Json tree = configtest::parse(detail.c_str());
        const cJSON* debug = cJSON_GetObjectItemCaseSensitive(tree.get(), "tamsa_debug");
        ASSERT_NE(debug, nullptr) << detail;
        EXPECT_EQ(compact(cJSON_GetObjectItemCaseSensitive(debug, "func")), "\"Configuration::load\"");
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(debug, "cause_code");
        if (c.causeCode) {
            ASSERT_TRUE(cJSON_IsNumber(code)) << detail;
            EXPECT_EQ(code->valuedouble, *c.causeCode);
        } else {
            EXPECT_EQ(code, nullptr) << detail;
        }
        EXPECT_THAT(compact(cJSON_GetObjectItemCaseSensitive(debug, "cause")), testing::HasSubstr(c.cause));
    }
}

TEST_F(ConfigurationTest, AnUnreadableVersionNamesTheVersionsInOrder)
{
    for (const char* text : {R"({"version":0,"devices":{}})", R"({"version":7,"devices":{}})"}) {
        SCOPED_TRACE(text);
        writeFile(text);
        std::string detail;
        thrownCode([&] { run(); }, &detail);
        const std::string version = text[11] == '0' ? "0" : "7";
        EXPECT_EQ(orderedData(detail),
                  (std::vector<std::string>{
                      R"({"type":"usage","usage":"kUsageTypeFileVersion","value":)" + version +
                          R"(,"value_type":"uint32_t"})",
                      R"({"type":"usage","usage":"kUsageTypeSupportedVersion","value":1,"value_type":"uint32_t"})",
                      R"({"type":"usage","usage":"kUsageTypeOldestCompatibleVersion","value":1,"value_type":"uint32_t"})"}));
        EXPECT_NE(detail.find(R"("translator":"vclator_tamsa")"), std::string::npos) << detail;
    }
}

TEST_F(ConfigurationTest, AFileThatHoldsTheMergedResultIsNotRewritten)
{
    run({device("FAKE:TAMSA:a", "1"), device(kUpper, "2")});
    const std::string written = readFile();
    ageFile();
    run({device("FAKE:TAMSA:a", "1"), device(kUpper, "2")});
    EXPECT_TRUE(fileAged());
    EXPECT_EQ(readFile(), written);

    // The same content in another order, and other numbers' spelling.
    const std::string reordered = std::string(R"({"devices":{")") + kUpper +
                                  R"(":{"simulated":false,"serial_number":"2","alias":"Sync2"},)"
                                  R"("FAKE:TAMSA:a":{"alias":"Sync1","serial_number":"1","simulated":false}},)"
                                  R"("oldest_compatible_version":1.0,"version":1})";
    writeFile(reordered);
    ageFile();
    run({device("FAKE:TAMSA:a", "1"), device(kUpper, "2")});
    EXPECT_TRUE(fileAged());
    EXPECT_EQ(readFile(), reordered);

    // A changed serial number is written.
    run({device("FAKE:TAMSA:a", "1"), device(kUpper, "3")});
    EXPECT_FALSE(fileAged());
}

TEST_F(ConfigurationTest, ExtraTopLevelMembersAreNotWrittenBack)
{
    writeFile(R"({"version":1,"oldest_compatible_version":1,"devices":{},"comment":"mine"})");
    run();
    EXPECT_EQ(compact(configtest::parse(readFile().c_str()).get()),
              R"({"version":1,"oldest_compatible_version":1,"devices":{}})");
}

TEST_F(ConfigurationTest, StoredDevicesStayAndArePresentOnlyWhenSimulated)
{
    writeFile(R"({"version":1,"devices":{)"
              R"("PCI:gone":{"alias":"Sync1","serial_number":"9","simulated":false},)"
              R"("FAKE:TAMSA:sim":{"alias":"Sync2","simulated":true}}})");
    const auto data = run();
    ASSERT_EQ(data->entries().size(), 2u);
    EXPECT_EQ(compact(cJSONUtils::getObjectItem(data->find("PCI:gone")->getJson(0), "is_present")), "false");
    EXPECT_EQ(compact(cJSONUtils::getObjectItem(data->find("FAKE:TAMSA:sim")->getJson(0), "is_present")), "true");
    EXPECT_EQ(getEntryString(*data->find("PCI:gone"), "interface_path", 0), "");
    EXPECT_EQ(getEntryString(*data->find("FAKE:TAMSA:sim"), "serial_number", 1), "");
    EXPECT_EQ(memberNames(cJSONUtils::getObjectItem(configtest::parse(readFile().c_str()).get(), "devices")),
              (std::vector<std::string>{"PCI:gone", "FAKE:TAMSA:sim"}));
}

// Records stored in a configuration file, in file order: the oldest first.
// Each is as a pass keeps a device it does not meet, with a numbered alias,
// unless given in full.
class StoredRecords {
public:
    void add(const std::string& token, const std::string& members = "")
    {
        addRecord(token, "{\"alias\":\"Sync" + std::to_string(++aliases_) +
                             "\",\"serial_number\":\"\",\"simulated\":false" + members + "}");
    }
    void addRecord(const std::string& token, const std::string& record)
    {
        records_ += (records_.empty() ? "\"" : ",\"") + token + "\":" + record;
    }
    std::string document() const { return R"({"version":1,"devices":{)" + records_ + "}}"; }

private:
    std::string records_;
    int aliases_ = 0;
};

std::string ownedBy(uid_t owner)
{
    return ",\"file_owner\":" + std::to_string(owner);
}

// Users that are neither root nor this process's, from the first given on.
std::vector<uid_t> otherUsers(std::size_t count, uid_t first = 4000)
{
    std::vector<uid_t> users;
    for (uid_t uid = first; users.size() < count; ++uid) {
        if (uid != geteuid()) {
            users.push_back(uid);
        }
    }
    return users;
}

// The stored records as the file holds them, compactly, by token.
std::map<std::string, std::string> recordsOf(const std::string& text)
{
    const configtest::Json saved = configtest::parse(text.c_str());
    std::map<std::string, std::string> records;
    const cJSON* devices = cJSONUtils::getObjectItem(saved.get(), "devices");
    for (const cJSON* record = devices->child; record != nullptr; record = record->next) {
        records[record->string] = compact(record);
    }
    return records;
}

// How many of the tokens, each the prefix and a number from `from` on, the
// records hold; and whether they hold exactly the newest of them.
std::size_t keptOf(const std::map<std::string, std::string>& records, const std::string& prefix, std::size_t count)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        kept += records.count(prefix + std::to_string(i));
    }
    return kept;
}

void expectNewestKept(const std::map<std::string, std::string>& records, const std::string& prefix,
                      std::size_t count, std::size_t newest)
{
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(records.count(prefix + std::to_string(i)), i + newest >= count ? 1u : 0u) << prefix << i;
    }
}

// Only the record of a simulated device whose file is absent from the
// folder is gone: one whose file is there (a file, a link that leads
// nowhere, a folder or a FIFO at its name) that the walk did not meet, as
// one beyond its bound or one this process may not write, is kept as it
// is, with its alias, however many there are. A token whose stem names no
// file of the folder is gone.
TEST_F(ConfigurationTest, OnlyARecordWhoseFileIsAbsentFromTheFolderIsGone)
{
    const uid_t other = otherUsers(1).front();
    constexpr std::size_t kThere = 100;
    const std::size_t gone = Configuration::kMostGoneOfOthers + 6;
    StoredRecords stored;
    ASSERT_EQ(mkdir(folder_.file("sub").c_str(), 0755), 0);
    std::ofstream(folder_.file("sub/x.fake")) << "{}";
    stored.add("FAKE:TAMSA:sub/x", ownedBy(other));
    for (std::size_t i = 0; i < kThere; ++i) {
        const std::string stem = "there" + std::to_string(i);
        std::ofstream(folder_.file((stem + ".fake").c_str())) << "{}";
        stored.add("FAKE:TAMSA:" + stem, ownedBy(other));
    }
    ASSERT_EQ(symlink("nowhere", folder_.file("link.fake").c_str()), 0);
    ASSERT_EQ(mkdir(folder_.file("folder.fake").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(folder_.file("fifo.fake").c_str(), 0644), 0);
    for (const char* stem : {"link", "folder", "fifo"}) {
        stored.add(std::string("FAKE:TAMSA:") + stem, ownedBy(other));
    }
    for (std::size_t i = 0; i < gone; ++i) {
        stored.add("FAKE:TAMSA:gone" + std::to_string(i), ownedBy(other));
    }
    writeFile(stored.document());
    const std::map<std::string, std::string> before = recordsOf(readFile());

    FakeDevice added = device("FAKE:TAMSA:new", "1");
    added.fileOwner = other;
    run({added});

    const std::map<std::string, std::string> after = recordsOf(readFile());
    for (const auto& [token, record] : before) {
        if (token.rfind("FAKE:TAMSA:gone", 0) != 0 && token != "FAKE:TAMSA:sub/x") {
            EXPECT_EQ(after.count(token) != 0 ? after.at(token) : "", record) << token;
        }
    }
    EXPECT_EQ(after.count("FAKE:TAMSA:sub/x"), 0u);
    // With the one whose stem names no file, the oldest went.
    expectNewestKept(after, "FAKE:TAMSA:gone", gone, Configuration::kMostGoneOfOthers);
    EXPECT_EQ(after.size(), kThere + 3 + Configuration::kMostGoneOfOthers + 1);
}

// On a station upgraded from a version that stored no owner: a record that
// names none is kept while its file is there, whoever may read it, and once
// its file is gone it is kept as root's are, within root's bound; so is one
// whose owner is no id a file can have. Other users' gone records beside
// them are bounded as ever.
TEST_F(ConfigurationTest, ARecordThatNamesNoOwnerIsKeptAsRootsWouldBe)
{
    const uid_t other = otherUsers(1).front();
    constexpr std::size_t kOld = 100;
    const std::size_t othersGone = Configuration::kMostGoneOfOthers + 6;
    StoredRecords stored;
    std::ofstream(folder_.file("sim.fake")) << "{}";
    stored.add("FAKE:TAMSA:sim");
    for (std::size_t i = 0; i < kOld; ++i) {
        stored.add("FAKE:TAMSA:old" + std::to_string(i));
    }
    stored.add("FAKE:TAMSA:text", R"(,"file_owner":"0")");
    stored.add("FAKE:TAMSA:negative", R"(,"file_owner":-1)");
    stored.add("FAKE:TAMSA:fraction", R"(,"file_owner":0.5)");
    stored.add("FAKE:TAMSA:beyond", R"(,"file_owner":4294967296)");
    for (std::size_t i = 0; i < othersGone; ++i) {
        stored.add("FAKE:TAMSA:other" + std::to_string(i), ownedBy(other));
    }
    writeFile(stored.document());

    run({device("PCI:present", "1")});

    const std::map<std::string, std::string> after = recordsOf(readFile());
    for (const char* token : {"FAKE:TAMSA:sim", "FAKE:TAMSA:text", "FAKE:TAMSA:negative", "FAKE:TAMSA:fraction",
                              "FAKE:TAMSA:beyond", "PCI:present"}) {
        EXPECT_EQ(after.count(token), 1u) << token;
    }
    EXPECT_EQ(keptOf(after, "FAKE:TAMSA:old", kOld), kOld);
    expectNewestKept(after, "FAKE:TAMSA:other", othersGone, Configuration::kMostGoneOfOthers);
}

// The records of gone simulated devices by owner, as "file_owner" says.
// Root's (with those that name no owner) are bounded by the largest bound,
// the oldest going first; other users' by one in all, a name that others
// may have made counting as an owner of its own, the oldest of the owner
// with the most going first. A device met again is kept, under the maker
// of its file now; real devices' records, and those the file holds as
// simulated, are never gone. The aliases freed are free for the next
// pass's new devices.
TEST_F(ConfigurationTest, GoneSimulatedDevicesAreBoundedByOwnerRootsTheMost)
{
    const std::vector<uid_t> users = otherUsers(2);
    const uid_t many = users[0];
    const uid_t few = users[1];
    const std::size_t othersBound = Configuration::kMostGoneOfOthers;
    const std::size_t rootsBound = Configuration::kMostGoneOfRoot;
    StoredRecords stored;
    // In file order: the oldest first.
    const std::size_t manyStored = othersBound + 10;
    for (std::size_t i = 0; i < manyStored; ++i) {
        stored.add("FAKE:TAMSA:many" + std::to_string(i), ownedBy(many));
        if (i < 3) {
            stored.add("FAKE:TAMSA:few" + std::to_string(i), ownedBy(few));
        }
        if (i < 2) {
            stored.add("FAKE:TAMSA:unknown" + std::to_string(i), ownedBy(qxjsonconfig::kUnknownMaker));
        }
    }
    stored.addRecord("PCI:simulated", R"({"alias":"Hand","simulated":true,"file_owner":)" + std::to_string(many) + "}");
    stored.addRecord("PCI:real", R"({"alias":"Real","simulated":false})");
    const std::size_t rootsStored = rootsBound + 5;
    for (std::size_t i = 0; i < rootsStored; ++i) {
        // Every third names no owner.
        stored.add("FAKE:TAMSA:root" + std::to_string(i), i % 3 == 0 ? "" : ownedBy(0));
    }
    writeFile(stored.document());

    // The oldest of the user with many is met again, its file now another's.
    FakeDevice again = device("FAKE:TAMSA:many0", "1");
    again.fileOwner = few;
    FakeDevice added = device("FAKE:TAMSA:new", "2");
    added.fileOwner = many;
    run({again, added, device("PCI:present", "3")});

    const std::map<std::string, std::string> after = recordsOf(readFile());
    // Others' gone: the user with many, 3 of the other and 2 of a maker not
    // known. The user with many keeps its newest.
    const std::size_t manyGone = manyStored - 1;
    const std::size_t manyKept = othersBound - 3 - 2;
    for (std::size_t i = 1; i < manyStored; ++i) {
        EXPECT_EQ(after.count("FAKE:TAMSA:many" + std::to_string(i)), i > manyGone - manyKept ? 1u : 0u) << i;
    }
    expectNewestKept(after, "FAKE:TAMSA:root", rootsStored, rootsBound);
    for (const char* token : {"FAKE:TAMSA:few0", "FAKE:TAMSA:few1", "FAKE:TAMSA:few2", "FAKE:TAMSA:unknown0",
                              "FAKE:TAMSA:unknown1", "PCI:simulated", "PCI:real", "FAKE:TAMSA:many0",
                              "FAKE:TAMSA:new", "PCI:present"}) {
        EXPECT_EQ(after.count(token), 1u) << token;
    }
    // With the three met in this pass and the two real devices' records.
    EXPECT_EQ(after.size(), othersBound + rootsBound + 3 + 2);
    const configtest::Json saved = configtest::parse(readFile().c_str());
    const cJSON* devices = cJSONUtils::getObjectItem(saved.get(), "devices");
    EXPECT_EQ(compact(cJSONUtils::getObjectItem(cJSONUtils::getObjectItem(devices, "FAKE:TAMSA:many0"), "file_owner")),
              std::to_string(few));
    EXPECT_EQ(compact(cJSONUtils::getObjectItem(cJSONUtils::getObjectItem(devices, "FAKE:TAMSA:new"), "file_owner")),
              std::to_string(many));
    EXPECT_EQ(cJSON_GetObjectItem(cJSONUtils::getObjectItem(devices, "PCI:present"), "file_owner"), nullptr);

    // The next pass's new device takes the first alias freed: the oldest
    // of those that went held it.
    const auto data = run({device("FAKE:TAMSA:newer", "4")});
    EXPECT_EQ(getEntryString(*data->find("FAKE:TAMSA:newer"), "alias", 1), "Sync4");
}

// Whether a record is a simulated device's is told by its token alone: a
// real device's record that the file holds "simulated", whatever owner it
// names, is never gone, oldest though it is; one of a simulated device's
// token that says it is no simulated device is bounded all the same.
TEST_F(ConfigurationTest, TheTokenAloneSaysWhetherARecordIsASimulatedDevices)
{
    const uid_t other = otherUsers(1).front();
    const std::size_t gone = Configuration::kMostGoneOfOthers + 6;
    StoredRecords stored;
    stored.addRecord("PCI:module", R"({"alias":"Module","serial_number":"1A2B","simulated":true)" + ownedBy(other) +
                                       "}");
    stored.addRecord("PCI:plain", R"({"alias":"Plain","serial_number":"","simulated":false)" + ownedBy(other) + "}");
    for (std::size_t i = 0; i < gone; ++i) {
        stored.add("FAKE:TAMSA:gone" + std::to_string(i), ownedBy(other));
    }
    writeFile(stored.document());

    run({device("PCI:present", "1")});

    const std::map<std::string, std::string> after = recordsOf(readFile());
    EXPECT_EQ(after.count("PCI:module"), 1u);
    EXPECT_EQ(after.count("PCI:plain"), 1u);
    expectNewestKept(after, "FAKE:TAMSA:gone", gone, Configuration::kMostGoneOfOthers);
}

// A pass of a user that is not root (65534, in a child of its own, the
// folder and the file open to it): its own user's gone records are bounded
// by a bound of their own, the oldest first, and root's beside them are
// kept within root's bound, whoever's they are not; other users' are
// bounded as ever.
TEST_F(ConfigurationTest, APassOfAnotherUserBoundsItsOwnUsersGoneRecordsAndKeepsRoots)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the pass is run as another user";
    }
    constexpr uid_t kNobody = 65534;
    constexpr std::size_t kRoots = 70;
    const std::size_t own = Configuration::kMostGoneOfOwn + 5;
    const std::size_t others = Configuration::kMostGoneOfOthers + 6;
    StoredRecords stored;
    for (std::size_t i = 0; i < own; ++i) {
        stored.add("FAKE:TAMSA:own" + std::to_string(i), ownedBy(kNobody));
        if (i < kRoots) {
            stored.add("FAKE:TAMSA:root" + std::to_string(i), ownedBy(0));
            stored.add("FAKE:TAMSA:legacy" + std::to_string(i));
        }
        if (i < others) {
            stored.add("FAKE:TAMSA:other" + std::to_string(i), ownedBy(4000));
        }
    }
    // Root's pass makes the file open to every user, and its copy, whose
    // access the file's follows.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0777), 0);
    writeFile("");
    ASSERT_EQ(chmod(path().c_str(), 0666), 0);
    run();
    writeFile(stored.document());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool passed = false;
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
            try {
                run({device("PCI:present", "1")});
                passed = true;
            } catch (...) {
            }
        }
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::map<std::string, std::string> after = recordsOf(readFile());
    EXPECT_EQ(keptOf(after, "FAKE:TAMSA:root", kRoots), kRoots);
    EXPECT_EQ(keptOf(after, "FAKE:TAMSA:legacy", kRoots), kRoots);
    expectNewestKept(after, "FAKE:TAMSA:own", own, Configuration::kMostGoneOfOwn);
    expectNewestKept(after, "FAKE:TAMSA:other", others, Configuration::kMostGoneOfOthers);
}

// A hundred other users with two gone records each: the bound takes the
// oldest of each before the last of any, and keeps its number in all.
TEST_F(ConfigurationTest, ManyOwnersOfTwoGoneRecordsEachAreBoundedInAll)
{
    const std::vector<uid_t> users = otherUsers(100);
    StoredRecords stored;
    for (const char* which : {"a", "b"}) {
        for (const uid_t user : users) {
            stored.add("FAKE:TAMSA:" + std::string(which) + std::to_string(user), ownedBy(user));
        }
    }
    writeFile(stored.document());

    run({device("PCI:present", "1")});

    const std::map<std::string, std::string> after = recordsOf(readFile());
    std::size_t newest = 0;
    for (const uid_t user : users) {
        EXPECT_EQ(after.count("FAKE:TAMSA:a" + std::to_string(user)), 0u) << user;
        newest += after.count("FAKE:TAMSA:b" + std::to_string(user));
    }
    EXPECT_EQ(newest, Configuration::kMostGoneOfOthers);
    EXPECT_EQ(after.size(), Configuration::kMostGoneOfOthers + 1);
}

// Records no provider reads (a text, or a flag that is no bool) of gone
// devices, of no owner or of another user's, more of them than the
// others' bound: none counts against a bound, the pass merges and saves,
// and the file keeps each as stored.
TEST_F(ConfigurationTest, RecordsNoProviderReadsAreNeverCountedAgainstABound)
{
    const std::size_t count = Configuration::kMostGoneOfOthers + 6;
    StoredRecords stored;
    for (std::size_t i = 0; i < count; ++i) {
        stored.addRecord("FAKE:TAMSA:g" + std::to_string(i), R"("x")");
        stored.addRecord("FAKE:TAMSA:h" + std::to_string(i),
                         R"({"alias":"H)" + std::to_string(i) + R"(","simulated":"no")" + ownedBy(4000) + "}");
    }
    writeFile(stored.document());
    const std::map<std::string, std::string> before = recordsOf(readFile());

    const auto data = run({device("PCI:present", "1")});

    EXPECT_NE(data->find("PCI:present"), nullptr);
    std::map<std::string, std::string> after = recordsOf(readFile());
    EXPECT_EQ(after.erase("PCI:present"), 1u);
    EXPECT_EQ(after, before);
}

// Devices of other users' simulated-device files (a name others may have
// made among them) that lack what a device holds are told in one line a
// pass for each reason, with the count, the first files and their makers,
// the folder and what they lack in words; root's and the system's devices
// keep a line each. Told once while the files stay the same; one device
// more is told again.
TEST_F(ConfigurationTest, OtherUsersDevicesLeftOutForOneReasonAreToldInOneLine)
{
    const uid_t other = otherUsers(1).front();
    const auto lacking = [](const std::string& token, std::optional<uid_t> maker) {
        FakeDevice d = device(token, "1");
        d.strings.clear();
        d.fileOwner = maker;
        return d;
    };
    struct Overflowing : qxjsonconfig::AttributeProviderInterface {
        void provide(qxjsonconfig::DeviceIteratorInterface* iterator, ConfigurationData&, cJSON*, cJSON*) override
        {
            if (iterator != nullptr && iterator->getPersistentToken() == "FAKE:TAMSA:wide") {
                throw boost::numeric::positive_overflow();
            }
        }
    } overflowing;
    providers_.addProvider(&overflowing);
    FakeDevice wide = device("FAKE:TAMSA:wide", "2");
    wide.fileOwner = other;
    std::vector<FakeDevice> devices;
    for (int i = 0; i < 5; ++i) {
        devices.push_back(lacking("FAKE:TAMSA:em" + std::to_string(i), other));
    }
    devices.push_back(lacking("FAKE:TAMSA:second", qxjsonconfig::kUnknownMaker));
    devices.push_back(lacking("FAKE:TAMSA:mine", 0));
    devices.push_back(lacking("PCI:module", std::nullopt));
    devices.push_back(wide);
    FakeDevice complete = device("FAKE:TAMSA:fine", "3");
    complete.fileOwner = other;
    devices.push_back(complete);
    const std::string folder = folder_.path().string();

    {
        LineCapture capture;
        run(devices);
        EXPECT_THAT(LineCapture::lines(),
                    testing::UnorderedElementsAre(
                        testing::HasSubstr("] 6 devices left out of this pass, what the file holds of them kept: the "
                                           "simulated-device files in " +
                                           folder + " of other users: no serialNumber (em0.fake of user " +
                                           std::to_string(other) + ", em1.fake of user " + std::to_string(other) +
                                           ", em2.fake of user " + std::to_string(other) + " and 3 more)"),
                        testing::HasSubstr("] device FAKE:TAMSA:wide left out of this pass, what the file holds of "
                                           "it kept: the simulated-device file " +
                                           folder + "/wide.fake of user " + std::to_string(other) +
                                           ": a number beyond what a device's member holds"),
                        testing::HasSubstr("] device FAKE:TAMSA:mine left out of this pass, what the file holds of "
                                           "it kept: failed with -52006: {"),
                        testing::HasSubstr("] device PCI:module left out of this pass, what the file holds of it "
                                           "kept: failed with -52006: {")));
        for (const std::string& line : LineCapture::lines()) {
            EXPECT_THAT(line, testing::Not(testing::HasSubstr("em3")));
        }
        EXPECT_NE(recordsOf(readFile()).count("FAKE:TAMSA:fine"), 0u);
    }
    {
        LineCapture capture;
        run(devices);
        EXPECT_THAT(LineCapture::lines(), testing::IsEmpty());
    }
    devices.push_back(lacking("FAKE:TAMSA:em5", other));
    {
        LineCapture capture;
        run(devices);
        ASSERT_EQ(LineCapture::lines().size(), 1u) << testing::PrintToString(LineCapture::lines());
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr("] 7 devices left out of this pass"));
    }
}

TEST_F(ConfigurationTest, AReEnumeratedDeviceKeepsItsAliasAndMovesToTheEnd)
{
    writeFile(R"({"version":1,"devices":{)"
              R"("PCI:a":{"alias":"Mine","serial_number":"old","simulated":false,"extra":[1]},)"
              R"("PCI:b":{"alias":"Sync1","serial_number":"b","simulated":false}}})");
    const auto data = run({device("PCI:new", "n"), device("PCI:a", "new")});
    EXPECT_EQ(memberNames(data->getJson(1)), (std::vector<std::string>{"PCI:b", "PCI:new", "PCI:a"}));
    EXPECT_EQ(compact(data->find("PCI:a")->getJson(1)),
              R"({"alias":"Mine","serial_number":"new","simulated":false,"extra":[1]})");
    EXPECT_EQ(compact(data->find("PCI:a")->getJson(0)), R"({"is_present":true,"interface_path":"/dev/new"})");
    EXPECT_EQ(getEntryString(*data->find("PCI:new"), "alias", 1), "Sync2");
    EXPECT_EQ(compact(data->find("PCI:b")->getJson(0)), R"({"is_present":false,"interface_path":""})");
    EXPECT_EQ(memberNames(cJSONUtils::getObjectItem(configtest::parse(readFile().c_str()).get(), "devices")),
              (std::vector<std::string>{"PCI:b", "PCI:new", "PCI:a"}));
}

TEST_F(ConfigurationTest, TwoNewDevicesInOneMergeGetDifferentAliases)
{
    const auto data = run({device(kLower, "1"), device("FAKE:TAMSA:z", "2"), device(kUpper, "3")});
    EXPECT_EQ(getEntryString(*data->find(kLower), "alias", 1), "Sync1");
    EXPECT_EQ(getEntryString(*data->find("FAKE:TAMSA:z"), "alias", 1), "Sync2");
    EXPECT_EQ(getEntryString(*data->find(kUpper), "alias", 1), "Sync3");
    // Token order in the index, enumeration order in the file.
    std::vector<std::string> tokens;
    for (const auto& [token, entry] : data->entries()) {
        tokens.emplace_back(token);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"FAKE:TAMSA:z", kUpper, kLower}));
    EXPECT_EQ(memberNames(data->getJson(1)), (std::vector<std::string>{kLower, "FAKE:TAMSA:z", kUpper}));
}

TEST_F(ConfigurationTest, ADuplicateStoredTokenIsRefused)
{
    for (const char* text : {
             R"({"version":1,"devices":{"PCI:a":{"alias":"A"},"PCI:a":{"alias":"B"}}})",
             // Also where one of the two cannot be read.
             R"({"version":1,"devices":{"PCI:a":"x","PCI:a":{"alias":"B"}}})",
             R"({"version":1,"devices":{"PCI:a":{"alias":"A"},"PCI:a":[]}})",
         }) {
        SCOPED_TRACE(text);
        writeFile(text);
        std::string detail;
        EXPECT_EQ(thrownCode([&] { run(); }, &detail), -52013);
        EXPECT_EQ(orderedData(detail),
                  (std::vector<std::string>{
                      R"({"type":"usage","usage":"kUsageTypeToken","value":"PCI:a","value_type":"string"})"}));
        EXPECT_EQ(readFile(), text);
    }
}

// A stored record of another shape than the providers read, which anyone
// who may write the file can store: its device, enumerated or not, is left
// out of the pass with a line naming the file and the token; the other
// devices merge, a new one under an alias the record does not hold; every
// save keeps the record as stored. The line is told again only for another
// record.
TEST_F(ConfigurationTest, AStoredRecordThatCannotBeReadLeavesItsDeviceOutAndIsKeptAsStored)
{
    tamsacfx::DeviceAttributeProvider pciAndModel(nullptr);
    providers_.addProvider(&pciAndModel);
    const struct {
        const char* what;
        const char* record;
        const char* newAlias;
    } cases[] = {
        {"a device id that is no number", R"({"alias":"Sync1","device_id":"x"})", "Sync2"},
        {"a slot number beyond 32 bits", R"({"alias":"Sync1","pxi_slot_number":1e30})", "Sync2"},
        {"a simulated flag that is no bool", R"({"alias":"Sync1","simulated":"no"})", "Sync2"},
        {"a chassis number that is no number", R"({"alias":"Sync1","pxi_chassis_number":"x"})", "Sync2"},
        {"a text", R"("x")", "Sync1"},
        {"an array", "[]", "Sync1"},
    };
    const std::string line = "] device PCI:going left out of this pass: its record in " + path() +
                             " cannot be read, and is kept as it is: ";
    const auto savedRecord = [this] {
        const configtest::Json saved = configtest::parse(readFile().c_str());
        const cJSON* devices = cJSONUtils::getObjectItem(saved.get(), "devices");
        return compact(cJSON_GetObjectItemCaseSensitive(devices, "PCI:going"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(std::string(R"({"version":1,"devices":{"PCI:first":{"alias":"First"},"PCI:going":)") + c.record +
                  R"(,"PCI:last":{"alias":"Last"}}})");
        const std::vector<FakeDevice> devices = {configtest::completeDevice("PCI:going", 0x5A31, 6),
                                                 configtest::completeDevice("PCI:new", 0x5A31, 7)};
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            ageFile();
            LineCapture capture;
            const auto data = run(devices);
            // Saved once, with the new device; told once.
            EXPECT_EQ(fileAged(), pass == 1);
            ASSERT_EQ(LineCapture::lines().size(), pass == 0 ? 1u : 0u) << testing::PrintToString(LineCapture::lines());
            if (pass == 0) {
                EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr(line));
            }
            EXPECT_EQ(data->find("PCI:going"), nullptr);
            EXPECT_EQ(memberNames(data->getJson(1)), (std::vector<std::string>{"PCI:first", "PCI:last", "PCI:new"}));
            EXPECT_EQ(getEntryString(*data->find("PCI:new"), "alias", 1), c.newAlias);
            EXPECT_EQ(memberNames(cJSONUtils::getObjectItem(configtest::parse(readFile().c_str()).get(), "devices")),
                      (std::vector<std::string>{"PCI:first", "PCI:going", "PCI:last", "PCI:new"}));
            EXPECT_EQ(savedRecord(), compact(configtest::parse(c.record).get()));
        }
    }
}

// A stored alias that is no text names nothing: the record is kept as it
// is, and takes no name from the new devices of the pass, which are merged.
TEST_F(ConfigurationTest, AStoredAliasThatIsNoTextTakesNoNameFromANewDevice)
{
    writeFile(R"({"version":1,"devices":{"PCI:odd":{"alias":5},"PCI:named":{"alias":"Sync2"}}})");
    const auto data = run({configtest::completeDevice("PCI:new", 0x5A31, 7),
                           configtest::completeDevice("PCI:newer", 0x5A31, 8)});
    EXPECT_EQ(getEntryString(*data->find("PCI:new"), "alias", 1), "Sync1");
    EXPECT_EQ(getEntryString(*data->find("PCI:newer"), "alias", 1), "Sync3");
    const configtest::Json saved = configtest::parse(readFile().c_str());
    const cJSON* devices = cJSONUtils::getObjectItem(saved.get(), "devices");
    const cJSON* odd = cJSON_GetObjectItemCaseSensitive(devices, "PCI:odd");
    EXPECT_EQ(compact(cJSON_GetObjectItemCaseSensitive(odd, "alias")), "5");
}

// The line of a device left out is told once a process for each failure:
// a process that polls for a device would be told the same at every pass.
TEST_F(ConfigurationTest, TheLineOfADeviceLeftOutIsToldOnceForEachFailure)
{
    struct Failing : qxjsonconfig::AttributeProviderInterface {
        std::function<void()> fail;
        void provide(qxjsonconfig::DeviceIteratorInterface* iterator, ConfigurationData&, cJSON*, cJSON*) override
        {
            if (iterator != nullptr) {
                fail();
            }
        }
    } failing;
    providers_.addProvider(&failing);
    const auto linesOfAPass = [&](std::function<void()> fail) {
        failing.fail = std::move(fail);
        LineCapture capture;
        run({device("PCI:going", "8")});
        return LineCapture::lines().size();
    };
    const auto positive = [] { throw boost::numeric::positive_overflow(); };
    const auto negative = [] { throw boost::numeric::negative_overflow(); };
    EXPECT_EQ(linesOfAPass(positive), 1u);
    EXPECT_EQ(linesOfAPass(positive), 0u);
    EXPECT_EQ(linesOfAPass(negative), 1u);
    EXPECT_EQ(linesOfAPass(positive), 1u);
}

// The two PCI iterators print one module's token in different letter case;
// each stored token keeps its own attributes.
TEST_F(ConfigurationTest, TokensDifferingOnlyInCaseStayApartThroughMergeSaveAndClone)
{
    writeFile(std::string(R"({"version":1,"devices":{")") + kUpper +
              R"(":{"alias":"Upper","serial_number":"U","simulated":false},")" + kLower +
              R"(":{"alias":"Lower","serial_number":"L","simulated":false}}})");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::unique_ptr<ConfigurationData> data = run({device(kLower, "L2")});
        const std::unique_ptr<ConfigurationData> copy(data->clone());
        data.reset();
        ASSERT_EQ(copy->entries().size(), 2u);
        const qxjsonconfig::DeviceEntry& upper = *copy->find(kUpper);
        const qxjsonconfig::DeviceEntry& lower = *copy->find(kLower);
        EXPECT_EQ(compact(upper.getJson(1)), R"({"alias":"Upper","serial_number":"U","simulated":false})");
        EXPECT_EQ(compact(lower.getJson(1)), R"({"alias":"Lower","serial_number":"L2","simulated":false})");
        EXPECT_EQ(compact(upper.getJson(0)), R"({"is_present":false,"interface_path":""})");
        EXPECT_EQ(compact(lower.getJson(0)), R"({"is_present":true,"interface_path":"/dev/L2"})");

        const configtest::Json file = configtest::parse(readFile().c_str());
        const cJSON* devices = cJSON_GetObjectItemCaseSensitive(file.get(), "devices");
        EXPECT_EQ(memberNames(devices), (std::vector<std::string>{kUpper, kLower}));
        EXPECT_EQ(compact(cJSON_GetObjectItemCaseSensitive(devices, kUpper)),
                  R"({"alias":"Upper","serial_number":"U","simulated":false})");
        EXPECT_EQ(compact(cJSON_GetObjectItemCaseSensitive(devices, kLower)),
                  R"({"alias":"Lower","serial_number":"L2","simulated":false})");
    }
}

// Want of memory while a stored device is merged is no fault of the
// file's: the pass fails.
TEST_F(ConfigurationTest, FatalLineOnlyForStandardExceptions)
{
    const std::string text = R"({"version":1,"devices":{"PCI:a":{"alias":"A"}}})";
    writeFile(text);
    testing::StrictMock<configtest::MockAttributeProvider> provider;
    EXPECT_CALL(provider, provide(_, _, _, _))
        .WillOnce([](auto*, auto&, cJSON*, cJSON*) { TAMSA_RAISE(qxkoreerr_memoryFull).add("func", "x").raise(); })
        .WillOnce([](auto*, auto&, cJSON*, cJSON*) { throw std::bad_alloc(); })
        .WillOnce([](auto*, auto&, cJSON*, cJSON*) { throw 42; });

    {
        LineCapture capture;
        EXPECT_EQ(thrownCode([&] { run({}, &provider); }), qxkoreerr_memoryFull);
        ASSERT_EQ(LineCapture::lines().size(), 1u);
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr("Configuration.cpp|"));
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr("] Fatal configuration error! {"));
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr(R"("error_constant":"qxkoreerr_memoryFull")"));
    }
    {
        LineCapture capture;
        EXPECT_THROW(run({}, &provider), std::bad_alloc);
        ASSERT_EQ(LineCapture::lines().size(), 1u);
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr("] Fatal configuration error! "));
    }
    {
        LineCapture capture;
        EXPECT_THROW(run({}, &provider), int);
        EXPECT_TRUE(LineCapture::lines().empty());
    }
    // No failing pass wrote the file.
    EXPECT_EQ(readFile(), text);
}

// A device caught midway, as it comes or goes (its token or a property
// unreadable, or what it reports failing a provider), is left out of the
// pass: a stored one keeps what the file holds of it and is not present, the
// devices on either side merge, and one line names it and says why. Want
// of memory, and what is no standard exception, still fail the pass.
TEST_F(ConfigurationTest, ADeviceCaughtMidwayIsLeftOutAndTheOthersMerge)
{
    const std::string going = R"({"alias":"Going","serial_number":"7","simulated":false,"extra":[1]})";
    const std::string text = R"({"version":1,"devices":{"PCI:going":)" + going + "}}";
    // Fails on the device that goes, with what the case gives.
    struct FailingOnGoing : qxjsonconfig::AttributeProviderInterface {
        std::function<void()> fail;
        void provide(qxjsonconfig::DeviceIteratorInterface* iterator, ConfigurationData&, cJSON*, cJSON*) override
        {
            if (iterator != nullptr && iterator->getPersistentToken() == "PCI:going" && fail) {
                fail();
            }
        }
    } failing;
    providers_.addProvider(&failing);

    FakeDevice tokenGone = device("PCI:going", "8");
    tokenGone.tokenReadable = false;
    tokenGone.matchingToken = "pxiGoing";
    FakeDevice serialGone = device("PCI:going", "8");
    serialGone.strings.clear();
    serialGone.matchingToken = "pxiGoing";
    const struct {
        const char* what;
        FakeDevice going;
        std::function<void()> fail;
        const char* line;
    } cases[] = {
        {"its token unreadable", tokenGone, {},
         R"(] device pxiGoing left out of this pass, what the file holds of it kept: failed with -52006: {)"},
        {"a property unreadable", serialGone, {},
         "] device PCI:going (pxiGoing) left out of this pass, what the file holds of it kept: failed with -52006: "
         "{"},
        {"a standard exception of a provider", device("PCI:going", "8"),
         [] { throw boost::numeric::positive_overflow(); },
         "] device PCI:going left out of this pass, what the file holds of it kept: bad numeric conversion: positive "
         "overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(text);
        failing.fail = c.fail;
        LineCapture capture;
        const auto data = run({device("PCI:first", "1"), c.going, device("PCI:last", "3")});
        ASSERT_EQ(LineCapture::lines().size(), 1u);
        EXPECT_THAT(LineCapture::lines()[0], testing::HasSubstr(c.line));
        EXPECT_EQ(memberNames(data->getJson(1)), (std::vector<std::string>{"PCI:going", "PCI:first", "PCI:last"}));
        EXPECT_EQ(compact(data->find("PCI:going")->getJson(1)), going);
        EXPECT_EQ(compact(data->find("PCI:going")->getJson(0)), R"({"is_present":false,"interface_path":""})");
        EXPECT_EQ(getEntryString(*data->find("PCI:last"), "interface_path", 0), "/dev/3");
        const auto saved = configtest::parse(readFile().c_str());
        EXPECT_EQ(compact(cJSONUtils::getObjectItem(cJSONUtils::getObjectItem(saved.get(), "devices"), "PCI:going")),
                  going);
    }

    // A new device caught midway leaves nothing behind.
    writeFile("");
    const auto data = run({tokenGone, serialGone});
    EXPECT_TRUE(data->entries().empty());
    EXPECT_EQ(compact(configtest::parse(readFile().c_str()).get()),
              R"({"version":1,"oldest_compatible_version":1,"devices":{}})");

    const struct {
        const char* what;
        std::function<void()> fail;
    } passing[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }},
        {"the platform layer's want of memory", [] { TAMSA_RAISE(qxkoreerr_memoryFull).raise(); }},
        {"no standard exception", [] { throw 42; }},
    };
    for (const auto& p : passing) {
        SCOPED_TRACE(p.what);
        writeFile(text);
        failing.fail = p.fail;
        LineCapture capture;
        EXPECT_ANY_THROW(run({device("PCI:going", "8")}));
        EXPECT_EQ(readFile(), text);
        for (const std::string& line : LineCapture::lines()) {
            EXPECT_THAT(line, testing::Not(testing::HasSubstr("left out")));
        }
    }
}

// A stored record that cannot be read hides no device caught midway: the
// line of each is told, and the device beside them merges.
TEST_F(ConfigurationTest, ADeviceCaughtMidwayBesideAnUnreadableRecordIsToldOf)
{
    writeFile(R"({"version":1,"devices":{"PCI:odd":"x"}})");
    FakeDevice tokenGone = device("PCI:hidden", "8");
    tokenGone.tokenReadable = false;
    tokenGone.matchingToken = "pxiHidden";
    LineCapture capture;
    const auto data = run({tokenGone, device("PCI:last", "3")});
    EXPECT_NE(data->find("PCI:last"), nullptr);
    EXPECT_EQ(data->find("PCI:odd"), nullptr);
    ASSERT_EQ(LineCapture::lines().size(), 2u) << testing::PrintToString(LineCapture::lines());
    EXPECT_THAT(LineCapture::lines(),
                testing::Contains(testing::HasSubstr("] device PCI:odd left out of this pass: its record in " +
                                                     path() + " cannot be read")));
    EXPECT_THAT(LineCapture::lines(),
                testing::Contains(testing::HasSubstr(
                    "] device pxiHidden left out of this pass, what the file holds of it kept: failed with -52006: ")));
}

// A text that no load takes stops every open until the file is moved aside:
// the one line of each names the file it opened, says so and gives what
// refused the text. What a merge meets is no fault of the file's.
TEST_F(ConfigurationTest, TheLineOfATextNoLoadTakesNamesTheFileAndTheRemedy)
{
    const std::string remedy = "] Fatal configuration error! " + path() +
                               " holds no configuration this library can load; move it aside, and the next open "
                               "makes a new one: ";
    const struct {
        const char* text;
        const char* cause;
    } cases[] = {
        {"{", R"("error_constant":"jsonErrorsInvalidJSON")"},
        {"[1]", R"("error_constant":"jsonErrorsNotAnObject")"},
        {R"({"version":2,"devices":{}})", R"("error_constant":"qxvcl::kErrorFileTooNewForSoftware")"},
        {R"({"version":1,"devices":[]})", R"("error_constant":"jsonErrorsNotAnObject")"},
        {R"({"version":-1,"devices":{}})", "overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(c.text);
        LineCapture capture;
        EXPECT_ANY_THROW(run({device("PCI:a", "1")}));
        ASSERT_EQ(LineCapture::lines().size(), 1u);
        const std::string& line = LineCapture::lines()[0];
        ASSERT_THAT(line, testing::HasSubstr(remedy));
        EXPECT_THAT(line.substr(line.find(remedy) + remedy.size()), testing::HasSubstr(c.cause));
        EXPECT_EQ(readFile(), c.text);
    }

    // A file past what a load reads is one no load takes: not a want of
    // memory.
    {
        writeFile("");
        const auto past = static_cast<off_t>(qxjsonconfig::LockableFile::kMostLoaded) + 1;
        ASSERT_EQ(truncate(path().c_str(), past), 0);
        LineCapture capture;
        EXPECT_EQ(thrownCode([&] { run({device("PCI:a", "1")}); }), qxkoreerr_invalidParameter);
        ASSERT_EQ(LineCapture::lines().size(), 1u);
        const std::string& line = LineCapture::lines()[0];
        ASSERT_THAT(line, testing::HasSubstr(remedy));
        EXPECT_THAT(line, testing::HasSubstr("it holds more than 67108864 bytes, the most a load reads"));
        EXPECT_EQ(std::filesystem::file_size(path()), static_cast<std::uintmax_t>(past));
    }

    writeFile(R"({"version":1,"devices":{"PCI:a":{"alias":"A"}}})");
    testing::StrictMock<configtest::MockAttributeProvider> provider;
    EXPECT_CALL(provider, provide(_, _, _, _)).WillOnce([](auto*, auto&, cJSON*, cJSON*) {
        TAMSA_RAISE(qxkoreerr_memoryFull).add("func", "x").raise();
    });
    LineCapture capture;
    EXPECT_EQ(thrownCode([&] { run({}, &provider); }), qxkoreerr_memoryFull);
    ASSERT_EQ(LineCapture::lines().size(), 1u);
    EXPECT_THAT(LineCapture::lines()[0], testing::Not(testing::HasSubstr("move it aside")));
}

TEST_F(ConfigurationTest, TheFileIsLockedForTheObjectsLifeAndUnlockedAfterAFailure)
{
    const auto lockedElsewhere = [this] {
        const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return locked;
    };
    qxjsonconfig::LockableFile file(path().c_str(), true);
    {
        FakeDeviceIterator iterator({device("PCI:a", "1")});
        Configuration configuration(file, iterator, providers_);
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere());

    writeFile("{");
    FakeDeviceIterator iterator;
    EXPECT_EQ(thrownCode([&] { Configuration configuration(file, iterator, providers_); }), -52005);
    EXPECT_FALSE(lockedElsewhere());
}

// What a save cut short leaves: the file anywhere between its old text and
// the new one, and its pending copy whole or cut short. Only a whole copy
// over what that very save may have left is put back, and only a text a
// load takes; every copy is empty after the load.
TEST_F(ConfigurationTest, ASaveCutShortIsFinishedByTheNextLoad)
{
    run({device("PCI:a", "1"), device("PCI:b", "2")});
    std::string before = readFile();
    before.replace(before.find("Sync1"), 5, "Clock7");
    writeFile(before);
    run({device("PCI:a", "1"), device("PCI:b", "2"), device("PCI:c", "3")});
    const std::string after = readFile();
    std::string later = after;
    later.replace(later.find("Clock7"), 6, "Later7");
    const std::string copy = qxjsonconfig::encodePendingCopy(before, after);

    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> pending;
        std::string expected;
        bool ignored;  // with a debug line
    };
    std::vector<Case> cases = {
        {"file rewritten, copy not yet removed", after, copy, after, false},
        {"file changed after the save", later, copy, later, true},
        {"copy with a byte after it", before, copy + "}", before, true},
        {"copy emptied", before, "", before, false},
        {"no copy", before, std::nullopt, before, false},
        {"the new text alone, as earlier versions wrote it", before, after, before, true},
        {"copy whose text is no configuration", before, qxjsonconfig::encodePendingCopy(before, R"({"x":1})"),
         before, true},
        {"copy whose text is an array", before, qxjsonconfig::encodePendingCopy(before, "[1]"), before, true},
        {"copy whose text has no devices", before, qxjsonconfig::encodePendingCopy(before, R"({"version":1})"), before,
         true},
        {"copy of a save from another text", before, qxjsonconfig::encodePendingCopy(later, after), before, true},
    };
    for (std::size_t k = 0; k <= after.size(); ++k) {
        cases.push_back({"file rewritten up to byte " + std::to_string(k),
                         after.substr(0, k) + (k < before.size() ? before.substr(k) : ""), copy, after, false});
    }
    for (std::size_t k = 1; k < copy.size(); ++k) {
        cases.push_back({"copy cut short at byte " + std::to_string(k), before, copy.substr(0, k), before, true});
    }
    const auto aliasesIn = [](const std::string& text) {
        std::map<std::string, std::string> aliases;
        const configtest::Json document = configtest::parse(text.c_str());
        for (const cJSON* d = cJSONUtils::getObjectItem(document.get(), "devices")->child; d != nullptr; d = d->next) {
            aliases[d->string] = cJSON_GetObjectItemCaseSensitive(d, "alias")->valuestring;
        }
        return aliases;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file);
        std::remove(pendingPath().c_str());
        if (c.pending) {
            // With the file's mode, as a save leaves it.
            std::ofstream(pendingPath(), std::ios::binary) << *c.pending;
            ASSERT_EQ(chmod(pendingPath().c_str(), 0666), 0);
        }
        // No device is enumerated: the result is what was loaded.
        std::unique_ptr<ConfigurationData> data;
        {
            LineCapture capture;
            data = run();
            const bool ignored = LineCapture::lines().size() == 1 &&
                                 LineCapture::lines()[0].find("] ignoring the pending copy " + pendingPath() + ": ") !=
                                     std::string::npos;
            EXPECT_EQ(ignored, c.ignored) << testing::PrintToString(LineCapture::lines());
        }
        std::map<std::string, std::string> aliases;
        for (const auto& [token, entry] : data->entries()) {
            aliases[token] = getEntryString(*entry, "alias", 1);
        }
        EXPECT_EQ(aliases, aliasesIn(c.expected));
        EXPECT_EQ(readFile(), c.expected);
        std::ifstream pending(pendingPath(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pending), std::istreambuf_iterator<char>()), "")
            << "a copy left to put back";
        // Another load finds nothing left to finish.
        ageFile();
        run();
        EXPECT_TRUE(fileAged());
        EXPECT_EQ(readFile(), c.expected);
        if (HasFailure()) {
            break;
        }
    }
}

// A walk held at its first step until the test lets it go, as a pass over
// many devices is still merging while other processes come.
class HeldWalk : public FakeDeviceIterator {
public:
    HeldWalk(std::vector<FakeDevice> devices, std::promise<void>& entered, std::shared_future<void> go)
        : FakeDeviceIterator(std::move(devices)), entered_(entered), go_(std::move(go))
    {
    }
    bool atEnd() override
    {
        if (!held_) {
            held_ = true;
            entered_.set_value();
            go_.wait();
        }
        return FakeDeviceIterator::atEnd();
    }

private:
    std::promise<void>& entered_;
    std::shared_future<void> go_;
    bool held_ = false;
};

// Passes that change nothing share the file: one pass held midway keeps
// no other from its end, and neither writes the file.
TEST_F(ConfigurationTest, PassesThatChangeNothingHoldTheFileAtOnce)
{
    const std::vector<FakeDevice> devices = {device("PCI:a", "1")};
    run(devices);
    ageFile();
    std::promise<void> entered;
    std::promise<void> go;
    std::future<void> held = std::async(std::launch::async, [&] {
        configtest::GenericProviders providers;
        qxjsonconfig::LockableFile file(path().c_str(), false);
        const auto walk = [&] { return std::make_unique<HeldWalk>(devices, entered, go.get_future().share()); };
        Configuration configuration(file, walk, providers);
    });
    // Let go however the case ends, so that the pass is joined.
    struct LetGo {
        std::promise<void>& go;
        ~LetGo() { go.set_value(); }
    } letGo{go};
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::future<int32_t> other = std::async(std::launch::async, [&] {
        try {
            run(devices);
            return 0;
        } catch (const qxerr::ExceptionBase& e) {
            return e.code();
        }
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the other pass hangs";
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the held pass ended first";
    EXPECT_TRUE(fileAged());
}

TEST_F(ConfigurationTest, ASnapshotOutlivesTheConfigurationAndItsFile)
{
    std::unique_ptr<ConfigurationData> snapshot;
    {
        auto file = std::make_unique<qxjsonconfig::LockableFile>(path().c_str(), true);
        FakeDeviceIterator iterator({device("FAKE:TAMSA:x", "5"), device(kUpper, "6")});
        auto configuration = std::make_unique<Configuration>(*file, iterator, providers_);
        snapshot.reset(configuration->getData().clone());
        configuration.reset();
        file.reset();
    }
    EXPECT_EQ(getEntryString(*snapshot->find("FAKE:TAMSA:x"), "alias", 1), "Sync1");
    EXPECT_EQ(getEntryString(*snapshot->find(kUpper), "interface_path", 0), "/dev/6");
}

}  // namespace
