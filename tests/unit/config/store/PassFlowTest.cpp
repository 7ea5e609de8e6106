// Passes given a walk, beside other passes: what each merges under the
// shared lock, what it does once it holds the file alone, and the walk
// whose answers a pass merges again without walking anew.
#include "config/Configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/FileLockHolder.h"
#include "common/ThreadWait.h"
#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "config/RecordedWalk.h"
#include "support/cJSONUtils.h"
#include "support/qxkore/tStatus.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/TempDir.h"
#include "unit/config/store/GenericProviders.h"

namespace {

using configtest::FakeDevice;
using configtest::FakeDeviceIterator;
using qxjsonconfig::Configuration;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::getEntryString;
using qxjsonconfig::LockableFile;
using qxjsonconfig::RecordedWalk;

using configtest::device;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putContent(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The aliases the text of a configuration gives, by token.
std::map<std::string, std::string> aliasesIn(const std::string& text)
{
    std::map<std::string, std::string> aliases;
    const configtest::Json document = configtest::parse(text.c_str());
    for (const cJSON* d = cJSONUtils::getObjectItem(document.get(), "devices")->child; d != nullptr; d = d->next) {
        aliases[d->string] = cJSON_GetObjectItemCaseSensitive(d, "alias")->valuestring;
    }
    return aliases;
}

std::map<std::string, std::string> aliasesOf(const ConfigurationData& data)
{
    std::map<std::string, std::string> aliases;
    for (const auto& [token, entry] : data.entries()) {
        aliases[token] = getEntryString(*entry, "alias", 1);
    }
    return aliases;
}

// Whether some description holds the file's lock alone now: one of its own
// cannot share it.
bool heldAlone(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool alone = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (fd >= 0) {
        close(fd);
    }
    return alone;
}

// How often passes asked for a walk, and how often a walk was asked for a
// device while the file was held alone.
struct Walks {
    std::atomic<int> made{0};
    std::atomic<int> walkedAlone{0};
};

// A table of devices that tells Walks of each step, and runs what the test
// does where the walk first comes to its end.
class WatchedWalk : public FakeDeviceIterator {
public:
    WatchedWalk(std::vector<FakeDevice> devices, std::string path, Walks& walks, std::function<void()> atTheEnd)
        : FakeDeviceIterator(std::move(devices)), path_(std::move(path)), walks_(walks), atTheEnd_(std::move(atTheEnd))
    {
    }
    bool atEnd() override
    {
        if (heldAlone(path_)) {
            ++walks_.walkedAlone;
        }
        const bool end = FakeDeviceIterator::atEnd();
        if (end && atTheEnd_) {
            const std::function<void()> once = std::move(atTheEnd_);
            atTheEnd_ = nullptr;
            once();
        }
        return end;
    }

private:
    std::string path_;
    Walks& walks_;
    std::function<void()> atTheEnd_;
};

// The generic providers, and what the test does where one of them provides
// a device of the token, with the iterator positioned on it.
class ProvidersWithASeam : public qxjsonconfig::AttributeProviderInterface {
public:
    ProvidersWithASeam(std::string token, std::function<void(qxjsonconfig::DeviceIteratorInterface&, cJSON*)> at)
        : token_(std::move(token)), at_(std::move(at))
    {
    }
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override
    {
        if (iterator != nullptr && iterator->getPersistentToken() == token_) {
            at_(*iterator, persistent);
        }
        providers_.provide(iterator, data, persistent, runtime);
    }

private:
    std::string token_;
    std::function<void(qxjsonconfig::DeviceIteratorInterface&, cJSON*)> at_;
    configtest::GenericProviders providers_;
};

class PassFlowTest : public testing::Test {
protected:
    std::string path() const { return folder_.file("tamsa.config"); }

    // One pass as the session factory runs it, with its own walk of the
    // devices; the merged data, the file's writes counted in `saves`.
    std::unique_ptr<ConfigurationData> pass(const std::vector<FakeDevice>& devices,
                                            qxjsonconfig::AttributeProviderInterface& providers, Walks& walks,
                                            std::atomic<int>& saves, std::function<void()> atTheEnd = nullptr)
    {
        LockableFile file(path().c_str(), true);
        file.refuseWritesWhen([&saves] {
            ++saves;
            return false;
        });
        const auto walk = [&] {
            ++walks.made;
            return std::make_unique<WatchedWalk>(devices, path(), walks, std::exchange(atTheEnd, nullptr));
        };
        Configuration configuration(file, walk, providers);
        return std::unique_ptr<ConfigurationData>(configuration.getData().clone());
    }
    // What a pass over the devices saves where the file holds `text`.
    std::string savedFrom(const std::string& text, const std::vector<FakeDevice>& devices)
    {
        const configtest::TempDir scratch;
        putContent(scratch.file("tamsa.config"), text);
        LockableFile file(scratch.file("tamsa.config").c_str(), false);
        FakeDeviceIterator walk(devices);
        configtest::GenericProviders providers;
        { const Configuration configuration(file, walk, providers); }
        return contentOf(scratch.file("tamsa.config"));
    }
    void runOnce(const std::vector<FakeDevice>& devices)
    {
        Walks walks;
        std::atomic<int> saves{0};
        configtest::GenericProviders providers;
        pass(devices, providers, walks, saves);
    }

    configtest::TempDir folder_;
};

// Programs that start together after a change: every pass merges beside
// the others, each walks once and never while the file is held alone, and
// the change costs one save, which all of them serve.
TEST_F(PassFlowTest, PassesThatStartTogetherAfterAChangeCostOneSaveAndOneWalkEach)
{
    constexpr int kPasses = 6;
    runOnce({device("PCI:a", "1")});
    const std::vector<FakeDevice> devices = {device("PCI:a", "1"), device("PCI:new", "2")};
    Walks walks;
    std::atomic<int> saves{0};
    std::atomic<int> atTheEnd{0};
    // Each holds on at the end of its first walk until all have come there:
    // they read the file beside each other.
    const auto together = [&] {
        ++atTheEnd;
        EXPECT_TRUE(threadwait::waitUntil([&] { return atTheEnd >= kPasses; }, std::chrono::seconds(60)));
    };
    std::vector<std::future<std::map<std::string, std::string>>> passes;
    for (int i = 0; i < kPasses; ++i) {
        passes.push_back(std::async(std::launch::async, [&] {
            configtest::GenericProviders providers;
            return aliasesOf(*pass(devices, providers, walks, saves, together));
        }));
    }
    const std::map<std::string, std::string> wanted = {{"PCI:a", "Sync1"}, {"PCI:new", "Sync2"}};
    for (auto& served : passes) {
        EXPECT_EQ(served.get(), wanted);
    }
    EXPECT_EQ(walks.made, kPasses);
    EXPECT_EQ(walks.walkedAlone, 0);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(aliasesIn(contentOf(path())), wanted);
}

// Another process's save between a pass's two locks: a reader holds the
// file from the pass's merge on, so that the pass waits to hold it alone;
// meanwhile the file is given a text, and then the reader lets go.
class SaveBetweenTheLocks {
public:
    explicit SaveBetweenTheLocks(std::string path) : path_(std::move(path)) {}
    SaveBetweenTheLocks(const SaveBetweenTheLocks&) = delete;
    SaveBetweenTheLocks& operator=(const SaveBetweenTheLocks&) = delete;

    // In the pass, while it merges.
    void holdOn()
    {
        holder_.emplace(path_.c_str(), 0, [](const char* file) {
            const int fd = open(file, O_RDONLY | O_CLOEXEC);
            return fd >= 0 && flock(fd, LOCK_SH) == 0;
        });
        EXPECT_TRUE(holder_->holding());
        pass_ = gettid();
    }
    // In the test, once the pass holds on: false where it did not come to
    // wait for the file.
    bool save(const std::string& text)
    {
        const bool waits = threadwait::waitUntil([&] { return pass_ != 0; }, std::chrono::seconds(60)) &&
                           threadwait::waitUntil([&] { return threadwait::sleepsBetweenTries(pass_); },
                                                 std::chrono::seconds(60));
        putContent(path_, text);
        pass_ = 0;
        holder_->release();
        return waits;
    }

private:
    std::string path_;
    std::optional<filelockholder::Holder> holder_;
    std::atomic<pid_t> pass_{0};
};

// A pass that finds, once it holds the file alone, that another process
// saved since it read the file goes back to that file as now saved: what
// the other saved stays, no alias is given twice, and the walk's answers
// are merged again without a new walk, under the shared lock. Where the
// other saved what this pass would save, in any order of its members,
// nothing is written.
TEST_F(PassFlowTest, APassFindingTheFileSavedByAnotherSinceItReadItMergesAgainOntoThatFile)
{
    runOnce({device("PCI:a", "1")});
    const std::string before = contentOf(path());
    const std::vector<FakeDevice> devices = {device("PCI:a", "1"), device("PCI:new", "3")};
    const std::string same = savedFrom(before, devices);
    configtest::Json reordered = configtest::parse(same.c_str());
    cJSON* stored = cJSONUtils::getObjectItem(reordered.get(), "devices");
    cJSON_AddItemToObject(stored, "PCI:a", cJSON_DetachItemFromObjectCaseSensitive(stored, "PCI:a"));
    const struct {
        const char* name;
        std::string saved;
        std::map<std::string, std::string> aliases;
        int saves;
    } cases[] = {
        {"another device", savedFrom(before, {device("PCI:a", "1"), device("PCI:other", "2")}),
         {{"PCI:a", "Sync1"}, {"PCI:other", "Sync2"}, {"PCI:new", "Sync3"}}, 1},
        {"the same merge", same, {{"PCI:a", "Sync1"}, {"PCI:new", "Sync2"}}, 0},
        {"the same merge, its members in another order", cJSONUtils::print(reordered.get()),
         {{"PCI:a", "Sync1"}, {"PCI:new", "Sync2"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putContent(path(), before);
        SaveBetweenTheLocks other(path());
        int merges = 0;
        ProvidersWithASeam providers("PCI:new", [&](auto&, cJSON*) {
            if (++merges == 1) {
                other.holdOn();
            }
        });
        Walks walks;
        std::atomic<int> saves{0};
        std::future<std::unique_ptr<ConfigurationData>> served =
            std::async(std::launch::async, [&] { return pass(devices, providers, walks, saves); });
        EXPECT_TRUE(other.save(c.saved));
        EXPECT_EQ(aliasesOf(*served.get()), c.aliases);
        EXPECT_EQ(aliasesIn(contentOf(path())), c.aliases);
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(walks.made, 1);
        EXPECT_EQ(walks.walkedAlone, 0);
        EXPECT_EQ(merges, c.saves == 0 ? 1 : 2);
    }
}

// Where others save again and again between its locks, a pass merges
// beside them a few times, and then merges while it holds the file alone,
// from what its walk met: it ends, nothing saved is lost, and no alias is
// given twice.
TEST_F(PassFlowTest, APassThatKeepsFindingTheFileSavedByOthersMergesAloneAfterAFewMerges)
{
    runOnce({device("PCI:a", "1")});
    const std::vector<FakeDevice> devices = {device("PCI:a", "1"), device("PCI:new", "N")};
    std::vector<FakeDevice> others = {device("PCI:a", "1")};
    std::vector<bool> alone;
    // One for each merge beside others, none destroyed while the test
    // still lets one go.
    std::deque<SaveBetweenTheLocks> saves;
    for (unsigned round = 0; round < Configuration::kMostMergesBesideOthers; ++round) {
        saves.emplace_back(path());
    }
    std::atomic<unsigned> held{0};
    ProvidersWithASeam providers("PCI:new", [&](auto&, cJSON*) {
        alone.push_back(heldAlone(path()));
        if (!alone.back() && held < saves.size()) {
            saves[held].holdOn();
            ++held;
        }
    });
    Walks walks;
    std::atomic<int> written{0};
    std::future<std::unique_ptr<ConfigurationData>> served =
        std::async(std::launch::async, [&] { return pass(devices, providers, walks, written); });
    for (unsigned round = 1; round <= saves.size(); ++round) {
        ASSERT_TRUE(threadwait::waitUntil([&] { return held == round; }, std::chrono::seconds(60)));
        others.push_back(device("PCI:other" + std::to_string(round), std::to_string(round)));
        EXPECT_TRUE(saves[round - 1].save(savedFrom(contentOf(path()), others)));
    }
    const std::map<std::string, std::string> wanted = {{"PCI:a", "Sync1"},      {"PCI:other1", "Sync2"},
                                                       {"PCI:other2", "Sync3"}, {"PCI:other3", "Sync4"},
                                                       {"PCI:other4", "Sync5"}, {"PCI:new", "Sync6"}};
    EXPECT_EQ(aliasesOf(*served.get()), wanted);
    EXPECT_EQ(aliasesIn(contentOf(path())), wanted);
    EXPECT_EQ(alone, std::vector<bool>({false, false, false, false, true}));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(walks.made, 1);
}

// A merge onto the file as another saved it may ask a device what the walk
// was not asked (of a device now stored, say): the devices are then walked
// anew, under the shared lock, and merged from that walk.
TEST_F(PassFlowTest, AMergeThatAsksWhatTheWalkWasNotAskedWalksAnew)
{
    runOnce({device("PCI:a", "1")});
    const std::string before = contentOf(path());
    FakeDevice added = device("PCI:new", "2");
    added.strings["whenStored"] = "x";
    const std::vector<FakeDevice> devices = {device("PCI:a", "1"), added};
    SaveBetweenTheLocks other(path());
    int merges = 0;
    ProvidersWithASeam providers("PCI:new", [&](qxjsonconfig::DeviceIteratorInterface& iterator, cJSON* persistent) {
        if (++merges == 1) {
            other.holdOn();
        }
        if (cJSON_GetObjectItemCaseSensitive(persistent, "alias") != nullptr) {
            std::string value;
            iterator.getDeviceStringProperty("whenStored", value);
        }
    });
    Walks walks;
    std::atomic<int> saves{0};
    std::future<std::unique_ptr<ConfigurationData>> served =
        std::async(std::launch::async, [&] { return pass(devices, providers, walks, saves); });
    EXPECT_TRUE(other.save(savedFrom(before, {device("PCI:a", "1"), added, device("PCI:other", "3")})));
    const std::map<std::string, std::string> wanted = {{"PCI:a", "Sync1"}, {"PCI:new", "Sync2"}, {"PCI:other", "Sync3"}};
    EXPECT_EQ(aliasesOf(*served.get()), wanted);
    EXPECT_EQ(aliasesIn(contentOf(path())), wanted);
    EXPECT_EQ(walks.made, 2);
    EXPECT_EQ(walks.walkedAlone, 0);
    EXPECT_EQ(saves, 0);
}

// What a pass serves is copied out beside other passes: one that wrote the
// file lets it go at once, and one that changed nothing holds it beside
// others.
TEST_F(PassFlowTest, APassLetsTheFileGoOnceWrittenAndSharesItWhereItChangedNothing)
{
    runOnce({device("PCI:a", "1")});
    const auto otherMayTake = [this](int operation) {
        const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
        const bool taken = fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return taken;
    };
    for (const bool changes : {true, false}) {
        SCOPED_TRACE(changes ? "a new device" : "nothing new");
        const std::vector<FakeDevice> devices = {device("PCI:a", "1"), device("PCI:new", "2")};
        LockableFile file(path().c_str(), false);
        configtest::GenericProviders providers;
        const Configuration configuration(
            file, [&] { return std::make_unique<FakeDeviceIterator>(devices); }, providers);
        EXPECT_EQ(aliasesIn(contentOf(path())).count("PCI:new"), 1u);
        EXPECT_TRUE(otherMayTake(LOCK_SH));
        EXPECT_EQ(otherMayTake(LOCK_EX), changes);
    }
}

// A replay answers as the walk did, a failure with the very failure, and
// what the walk was not asked with NotRecorded; a walk anew is recorded
// from its start.
TEST(RecordedWalkTest, AReplayAnswersAsTheWalkDidAndKnowsNothingMore)
{
    FakeDevice partial = device("PCI:b", "2");
    partial.tokenReadable = false;
    partial.numbers = {{"bus", 7}};
    RecordedWalk walk(std::make_unique<FakeDeviceIterator>(std::vector<FakeDevice>{device("PCI:a", "1"), partial}));
    const auto read = [&](bool second) {
        std::vector<std::string> seen;
        for (; !walk.atEnd(); walk.next()) {
            std::string serial = "-";
            uint32_t bus = 0;
            int32_t code = 0;
            try {
                walk.getDeviceStringProperty("serialNumber", serial);
                seen.push_back(walk.getPersistentToken());
            } catch (const qxerr::ExceptionBase& failure) {
                code = failure.code();
            }
            if (second) {
                walk.getBusU32Property("bus", bus);
            }
            seen.push_back(serial + "/" + walk.getInterfacePath() + "/" + std::to_string(code) + "/" +
                           std::to_string(bus));
        }
        return seen;
    };
    const std::vector<std::string> once = read(false);
    EXPECT_EQ(once, (std::vector<std::string>{"PCI:a", "1//dev/1/0/0", "2//dev/2/" + std::to_string(qxkoreerr_resourceNotFound) + "/0"}));
    walk.replay();
    EXPECT_EQ(read(false), once);
    walk.replay();
    bool notRecorded = false;
    try {
        read(true);
    } catch (const RecordedWalk::NotRecorded&) {
        notRecorded = true;
    }
    EXPECT_TRUE(notRecorded);
    walk.walkAnew(std::make_unique<FakeDeviceIterator>(std::vector<FakeDevice>{partial}));
    EXPECT_EQ(read(true), (std::vector<std::string>{"2//dev/2/" + std::to_string(qxkoreerr_resourceNotFound) + "/7"}));
}

}  // namespace
