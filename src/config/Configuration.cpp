// One load-merge-save pass over the configuration file.
//
// What a pass trusts of another user's input. The file (which every user
// may write where the folder is shared) and the simulated-device files are
// anyone's text: a text of another shape than a pass reads, a stored
// record no provider takes or a device caught midway is passed over or left
// out with a debug line, kept as it is, and fails no other device. A
// well-formed simulated device is trusted with its own device only: it is
// merged like any other, but never takes the place of a device that is
// really there, nor of a module's that is away (the look-up opens the
// enumerated device at that bus and device, or chassis and slot), and what
// its file says of its place gives it no name and no chassis or slot.
//
// What another user's input may cost: only that user's own devices, in one
// pass and over all passes. A name counts against the bound of whoever
// could have made it: a file's owner, a link's owner, and, for a second
// name of a file in a folder others may write, a maker not known, who has
// a share of its own like each other user. Root's and the process's own
// user's simulated-device files are read whatever others put beside them,
// which count against a bound of their own; what others' files may add is
// bounded member by member; and what is passed over, or left out as what a
// device holds is missing, is told in a line per reason, never a line per
// file of another user's.
//
// Which records a pass may drop: only those of simulated devices (by their
// token alone, whatever a record says) whose file is absent from the
// folder, a look at the token's name finding nothing there. A record whose
// file is there but that the walk passed over (beyond its bound, a file this
// process may not write or one refused) is kept as it is, with its alias.
// The records of gone devices are bounded by whose they are, as "file_owner"
// says: other users' (and those of a name others may have made) 64 in all,
// the owner with the most losing its oldest; the process's own user's 4096;
// root's, with those that name no owner (as an earlier version saved them),
// 8192, the largest. Every user's passes read the file, and any who may
// write it may write "file_owner": so each bound holds whoever's pass saves,
// and none grows the file without end.
//
// Which lock a pass holds when. A pass given a walk reads, merges and
// compares under the file's shared lock, beside every other reader, and
// writes nothing there; the walk keeps every answer it gives. Where the
// pass must write (a changed document, a save cut short to finish, a copy
// to bring in step) it lets go, takes the exclusive lock, and there only
// reads, compares and writes: where the file holds what its merge read, the
// merge is saved; where it holds what the merge would save, as when
// programs that start together after a change all merge it, nothing is.
// Otherwise another process saved something else in between: the pass lets
// go and merges the answers its walk gave again, onto the file as now
// saved, under the shared lock, so that nothing saved in between is lost
// and no name is given twice; after a few such merges it merges under the
// exclusive lock. The folder is walked again only where a merge asks the
// devices what the walk was not asked. A save cut short is finished under
// the exclusive lock first, and the merge follows. The exclusive lock is let
// go as soon as the file is written or found as the pass would write it:
// what the pass serves is copied out beside the other passes, not one after
// another. Where the save cannot have the file (a reader of another's holds
// on), the pass serves what the file held, as one that may only read it
// does, and a later open saves. A pass given one iterator holds the
// exclusive lock from the start to its end.
//
// What bounds its cost: what it reads. Each file of the folder is read
// through the folder's door up to a bound of its own, the simulated-device
// files one pass reads are bounded in all, and the merge does no work for
// each pair of devices: stored devices are found and removed through the
// index, and the names that new aliases must avoid are gathered once. Over
// all passes, what simulated-device files leave in the file is bounded too:
// the records of devices whose file is gone, each owner's up to a bound, and
// a look at a name for each record that the walk did not meet.

#include "config/Configuration.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/AttributeProviderInterface.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceIteratorInterface.h"
#include "config/LockableFile.h"
#include "config/RecordedWalk.h"
#include "config/SimulatedToken.h"
#include "config/ToldOnce.h"
#include "config/TokenMembers.h"
#include "support/ExceptionBase.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

namespace {

// A simulated device's record, by its token alone: what the record says of
// itself ("simulated") anyone who may write the file may say.
bool isSimulated(const cJSON* record)
{
    return isSimulatedToken(record->string);
}

// The owner of the file a record was merged from, where it names one a
// file can have.
std::optional<uid_t> fileOwnerOf(const cJSON* record)
{
    const cJSON* owner = cJSON_GetObjectItem(record, "file_owner");
    if (!cJSON_IsNumber(owner) || !(owner->valuedouble >= 0 && owner->valuedouble <= 4294967295.0) ||
        std::floor(owner->valuedouble) != owner->valuedouble) {
        return std::nullopt;
    }
    return static_cast<uid_t>(owner->valuedouble);
}

// The document a load starts from: an empty file stands for the default
// one. Fails as the load fails on that text.
CppJson loadedDocument(const std::string& text)
{
    if (text.empty()) {
        return CppJson(createDefaultDocument());
    }
    CppJson loaded(cJSONUtils::parse(text));
    checkVersion(loaded.get());
    return loaded;
}

// The document of a text that a load takes as a configuration to merge.
CppJson loadedConfiguration(const std::string& text)
{
    CppJson loaded = loadedDocument(text);
    cJSONUtils::requireObject(loaded.get());
    cJSONUtils::requireObject(cJSONUtils::getObjectItem(loaded.get(), "devices"));
    return loaded;
}

bool isLoadable(const std::string& text)
{
    try {
        loadedConfiguration(text);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Want of memory, as the standard library or the platform layer says it:
// no fault of the file's or of a device's.
bool isWantOfMemory(const std::exception& failure)
{
    const auto* status = dynamic_cast<const qxerr::ExceptionBase*>(&failure);
    return dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
           (status != nullptr && status->code() == qxkoreerr_memoryFull);
}

// What failed, with its code where it has one.
std::string failureText(const std::exception& failure)
{
    const auto* status = dynamic_cast<const qxerr::ExceptionBase*>(&failure);
    if (status == nullptr) {
        return failure.what();
    }
    return "failed with " + std::to_string(status->code()) + ": " + failure.what();
}

// The folder of the configuration file, which holds the simulated-device
// files.
std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The stem of a simulated device's file in the folder; none where its
// token names no file the folder can hold.
std::optional<std::string_view> stemOf(std::string_view token)
{
    if (!isSimulatedToken(token)) {
        return std::nullopt;
    }
    const std::string_view stem = token.substr(kSimulatedTokenPrefix.size());
    return stem.find('/') == std::string_view::npos ? std::optional(stem) : std::nullopt;
}

// Whether nothing, not even a link, is at the name of the simulated
// device's file: a look, without following or opening what is there. A
// name that could not be looked at is no sign that the file is gone. The
// path is built in the caller's room, which the looks of a pass share.
bool fileAbsent(const std::string& folder, std::string_view token, std::string& path)
{
    const std::optional<std::string_view> stem = stemOf(token);
    if (!stem) {
        return true;
    }
    path.assign(folder).append("/").append(*stem).append(".fake");
    struct stat named {};
    if (fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        return false;
    }
    return errno == ENOENT || errno == ENAMETOOLONG;
}

// The device the merge provides, as its iterator reports it, and the
// property that could not be read, if one could not: what another user's
// file lacks is told by that name.
class WatchedDevice : public DeviceIteratorInterface {
public:
    explicit WatchedDevice(DeviceIteratorInterface& device) : device_(device) {}

    void getBusStringProperty(const char* name, std::string& value) override
    {
        watch(name, "text", [&] { device_.getBusStringProperty(name, value); });
    }
    void getBusU32Property(const char* name, uint32_t& value) override
    {
        watch(name, "number", [&] { device_.getBusU32Property(name, value); });
    }
    void getDeviceStringProperty(const char* name, std::string& value) override
    {
        watch(name, "text", [&] { device_.getDeviceStringProperty(name, value); });
    }
    void getDeviceU32Property(const char* name, uint32_t& value) override
    {
        watch(name, "number", [&] { device_.getDeviceU32Property(name, value); });
    }
    std::string getInterfacePath() override { return device_.getInterfacePath(); }
    std::string getPersistentToken() override { return device_.getPersistentToken(); }
    std::string getDeviceMatchingToken() override { return device_.getDeviceMatchingToken(); }
    void next() override { device_.next(); }
    bool atEnd() override { return device_.atEnd(); }
    std::optional<uid_t> getFileOwner() override { return device_.getFileOwner(); }

    // Of the current device only.
    void forget() { unread_.clear(); }
    const std::string& unread() const { return unread_; }
    const char* unreadKind() const { return unreadKind_; }

private:
    template <class Read> void watch(const char* name, const char* kind, Read read)
    {
        try {
            read();
        } catch (...) {
            unread_ = name;
            unreadKind_ = kind;
            throw;
        }
    }

    DeviceIteratorInterface& device_;
    std::string unread_;
    const char* unreadKind_ = "";
};

// What left the device out, in words where its file lacks what a device
// holds: a property it has not, or holds of another kind or size.
std::string lackText(const WatchedDevice& device, const std::exception& failure)
{
    const auto* status = dynamic_cast<const qxerr::ExceptionBase*>(&failure);
    const bool outOfRange = dynamic_cast<const boost::numeric::bad_numeric_cast*>(&failure) != nullptr;
    if (!device.unread().empty()) {
        if (status != nullptr && status->code() == cJSONUtils::jsonErrorsObjectItemNotFound) {
            return "no " + device.unread();
        }
        if (status != nullptr && status->code() == cJSONUtils::jsonErrorsTypeMismatch) {
            return "a " + device.unread() + " that is no " + device.unreadKind();
        }
        if (outOfRange) {
            return "a " + device.unread() + " that is no number from 0 to 4294967295";
        }
    }
    if (outOfRange) {
        return "a number beyond what a device's member holds";
    }
    return failureText(failure);
}

std::string makerText(uid_t maker)
{
    return maker == kUnknownMaker ? std::string("a maker not known") : "user " + std::to_string(maker);
}

// The devices of other users' simulated-device files left out of one pass,
// by what their files lack.
struct LeftOutOfOthers {
    struct Files {
        std::size_t count = 0;
        std::vector<std::string> firstNames;  // each with its maker
        std::string firstToken;
        std::size_t state = 0;  // of every file and its maker, in any order
    };
    std::map<std::string, Files> byLack;
};

// Names the device by its token where that could be read, and by what its
// driver calls it where that differs. Told again only where the failure
// changes: a process that polls for a device meets the same at every pass.
// A device of another user's file waits for the line of its reason, which
// the pass tells once it has merged every device.
void sayLeftOut(WatchedDevice& iterator, const std::string& token, const std::exception& failure,
                LeftOutOfOthers& others)
{
    std::optional<uid_t> maker;
    std::string name;
    try {
        name = iterator.getDeviceMatchingToken();
        maker = iterator.getFileOwner();
    } catch (const std::exception& unnamed) {
        if (isWantOfMemory(unnamed)) {
            throw;
        }
        // The token alone, or nothing, names it.
    }
    const std::optional<std::string_view> stem = stemOf(token);
    if (maker && *maker != 0 && *maker != geteuid() && stem) {
        LeftOutOfOthers::Files& files = others.byLack[lackText(iterator, failure)];
        const std::string named = std::string(*stem) + ".fake of " + makerText(*maker);
        if (files.count++ == 0) {
            files.firstToken = token;
        }
        if (files.firstNames.size() < kNamesTold) {
            files.firstNames.push_back(named);
        }
        files.state += std::hash<std::string>()(named);
        return;
    }
    if (!token.empty()) {
        name = name.empty() || name == token ? token : token + " (" + name + ")";
    }
    const std::string why = failureText(failure);
    if (firstTelling("device " + name + " left out", why)) {
        QXSDBG_PRINT(0x1000, "device %s left out of this pass, what the file holds of it kept: %s", name.c_str(),
                     why.c_str());
    }
}

// One line for each reason, with the count, the first files and their
// makers, once a process while the files stay the same.
void tellLeftOutOfOthers(const LeftOutOfOthers& others, const std::string& folder)
{
    for (const auto& [lack, files] : others.byLack) {
        if (!firstTelling("devices of other users' simulated-device files in " + folder + " left out: " + lack,
                          std::to_string(files.count) + " " + std::to_string(files.state))) {
            continue;
        }
        if (files.count == 1) {
            QXSDBG_PRINT(0x1000,
                         "device %s left out of this pass, what the file holds of it kept: the simulated-device file "
                         "%s/%s: %s",
                         files.firstToken.c_str(), folder.c_str(), files.firstNames.front().c_str(), lack.c_str());
            continue;
        }
        const std::string names = firstNamesOf(files.firstNames, files.count);
        // The names last, where a line too long for its room is cut.
        QXSDBG_PRINT(0x1000,
                     "%zu devices left out of this pass, what the file holds of them kept: the simulated-device files "
                     "in %s of other users: %s (%s)",
                     files.count, folder.c_str(), lack.c_str(), names.c_str());
    }
}

// The records of simulated devices a pass did not meet, of each owner,
// oldest first.
using UnmetByOwner = std::map<uid_t, std::deque<const char*>>;

// Of the records whose file is absent from the folder, beyond the bound,
// the oldest of the owner with the most go, one at a time. A name is looked
// at only where the records that may be gone are more than the bound.
void dropGoneBeyond(UnmetByOwner& unmet, std::size_t bound, const std::string& folder,
                    std::vector<const char*>& dropped)
{
    std::size_t count = 0;
    for (const auto& [owner, records] : unmet) {
        count += records.size();
    }
    if (count <= bound) {
        return;
    }
    count = 0;
    std::priority_queue<std::pair<std::size_t, uid_t>> most;
    std::string path;
    for (auto& [owner, records] : unmet) {
        std::erase_if(records, [&](const char* token) { return !fileAbsent(folder, token, path); });
        count += records.size();
        if (!records.empty()) {
            most.emplace(records.size(), owner);
        }
    }
    for (; count > bound; --count) {
        const auto [left, owner] = most.top();
        most.pop();
        std::deque<const char*>& records = unmet[owner];
        dropped.emplace_back(records.front());
        records.pop_front();
        if (left > 1) {
            most.emplace(left - 1, owner);
        }
    }
}

// A text no load takes is the caller's file, not a fault of the library's
// nor a device that is missing: it fails as a text that is not JSON does.
// The version codes say what is wrong already and pass as they are; so does
// a text that is not JSON. The cause stays in the detail.
[[noreturn]] void raiseRefusedText(const std::exception& refusal)
{
    const auto* status = dynamic_cast<const qxerr::ExceptionBase*>(&refusal);
    if (status == nullptr) {
        TAMSA_RAISE(qxkoreerr_invalidParameter)
            .add("func", "Configuration::load")
            .add("cause", refusal.what())
            .raise();
    }
    const int32_t code = status->code();
    if (code == qxkoreerr_invalidParameter || code == qxvcl::kErrorFileTooNewForSoftware ||
        code == qxvcl::kErrorSoftwareTooNewForFile) {
        throw;
    }
    auto raiser = TAMSA_RAISE(qxkoreerr_invalidParameter);
    raiser.add("func", "Configuration::load").add("cause_code", code);
    // The detail is the record's own JSON, or empty where it has none.
    if (*status->what() != '\0') {
        raiser.addRaw("cause", status->what());
    }
    raiser.raise();
}

}  // namespace

Configuration::Configuration(LockableFile& file, DeviceIteratorInterface& iterator,
                             AttributeProviderInterface& provider)
    : file_(file)
{
    take(false);
    try {
        load(iterator, provider);
    } catch (...) {
        letGo();
        throw;
    }
}

Configuration::Configuration(LockableFile& file, const Walk& walk, AttributeProviderInterface& provider)
    : file_(file)
{
    RecordedWalk devices(walk());
    try {
        passBesideOthers(devices, walk, provider);
    } catch (...) {
        letGo();
        throw;
    }
}

void Configuration::take(bool shared)
{
    if (shared) {
        file_.lockShared();
    } else {
        file_.lock();
    }
    locked_ = true;
}

void Configuration::letGo()
{
    if (locked_) {
        locked_ = false;
        file_.unlock();
    }
}

void Configuration::passBesideOthers(RecordedWalk& devices, const Walk& walk, AttributeProviderInterface& provider)
{
    take(true);
    for (unsigned merges = 1;; ++merges) {
        merge(devices, walk, provider);
        if (!file_.writeDeferred()) {
            return;
        }
        // Nothing merged: a save cut short, which the exclusive lock finishes
        // first.
        const bool merged = read_.has_value();
        letGo();
        if (!merged) {
            take(false);
        } else if (file_.lockToSave()) {
            locked_ = true;
        } else {
            // Told by the wait. Served as by a process that may not write
            // the file: a device the file does not hold would get a name
            // here that the next save need not give it.
            leaveOutUnsavedDevices(loadedConfiguration(*read_).get());
            return;
        }
        // What a save cut short left is finished first, which changes the
        // file; a text that could not be put back is this pass's alone.
        std::optional<std::string> unfinished;
        try {
            unfinished = file_.finishInterruptedWrite(isLoadable);
            if (!unfinished && merged && settle()) {
                letGo();
                return;
            }
        } catch (const std::exception& e) {
            QXSDBG_PRINT(0x4000, "Fatal configuration error! %s", e.what());
            throw;
        }
        forgetMerged();
        if (devices.recorded()) {
            devices.replay();
        }
        if (unfinished || merges >= kMostMergesBesideOthers) {
            merge(devices, walk, provider, unfinished ? &unfinished : nullptr);
            letGo();
            return;
        }
        letGo();
        file_.lockSharedAgain();
        locked_ = true;
    }
}

void Configuration::merge(RecordedWalk& devices, const Walk& walk, AttributeProviderInterface& provider,
                          const std::optional<std::string>* finished)
{
    try {
        load(devices, provider, finished);
    } catch (const RecordedWalk::NotRecorded&) {
        forgetMerged();
        devices.walkAnew(walk());
        load(devices, provider, finished);
    }
}

bool Configuration::settle()
{
    std::string text;
    if (!file_.read(text)) {
        return false;
    }
    if (text == *read_) {
        if (toSave_) {
            if (file_.write(toSave_->data(), toSave_->data() + toSave_->size())) {
                lastSaved_ = std::move(toSaveDocument_);
            }
        } else {
            file_.keepCopyInStep();
        }
        return true;
    }
    // Where this merge changed nothing, what it served stays as true as
    // when it read the file, and only its copy's step is left.
    if (!toSave_ || holdsWhatIsToSave(text)) {
        if (toSave_) {
            lastSaved_ = std::move(toSaveDocument_);
        }
        file_.keepCopyInStep();
        return true;
    }
    return false;
}

bool Configuration::holdsWhatIsToSave(const std::string& text) const
{
    if (text == *toSave_) {
        return true;
    }
    // Saved as another version prints it, its members in another order.
    try {
        return cJSONUtils::equals(loadedConfiguration(text).get(), toSaveDocument_.get());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

void Configuration::forgetMerged()
{
    while (!data_.entries().empty()) {
        const std::string token = data_.entries().begin()->first;
        data_.removeDevice(token.c_str());
    }
    lastSaved_.reset();
    unread_.clear();
    read_.reset();
    toSave_.reset();
    toSaveDocument_.reset();
}

Configuration::~Configuration()
{
    lastSaved_.reset();
    letGo();
}

void Configuration::load(DeviceIteratorInterface& iterator, AttributeProviderInterface& provider,
                         const std::optional<std::string>* finished)
{
    read_.reset();
    toSave_.reset();
    toSaveDocument_.reset();
    // Whether the text read is what failed: every later open fails on it
    // the same way until someone moves the file aside.
    bool textRefused = false;
    try {
        // A save cut short is finished first: the file may hold only part
        // of its text, or that text spliced onto the old one, which can
        // still read as JSON. Where this process may not finish it, it
        // loads that save's text and writes nothing: a save of its own
        // would start from the torn file and take that save's copy away.
        const std::optional<std::string> unfinished =
            finished != nullptr ? *finished : file_.finishInterruptedWrite(isLoadable);
        // Under the shared lock, a write to finish is the exclusive lock's.
        if (file_.writeDeferred()) {
            return;
        }
        std::string text;
        const bool read = unfinished || file_.read(text);
        if (unfinished) {
            text = *unfinished;
        }
        textRefused = true;
        if (!read) {
            TAMSA_RAISE(qxkoreerr_invalidParameter)
                .add("func", "Configuration::load")
                .add("cause", "it holds more than " + std::to_string(LockableFile::kMostLoaded) +
                                  " bytes, the most a load reads")
                .raise();
        }
        const CppJson loaded = loadedConfiguration(text);
        textRefused = false;
        if (!text.empty()) {
            lastSaved_.reset(cJSONUtils::duplicate(loaded.get()));
        }
        if (!unfinished) {
            read_ = std::move(text);
        }
        mergeDevices(loaded.get(), iterator, provider);
        // A write brings the copy in step itself; without one, the copy is
        // brought in step for the saves of others all the same.
        if (file_.readOnly()) {
            leaveOutUnsavedDevices(loaded.get());
        } else if (!unfinished && !saveIfChanged()) {
            file_.keepCopyInStep();
        }
        takeOutUnread();
    } catch (const std::exception& e) {
        // Want of memory is no fault of the file's.
        if (textRefused && !isWantOfMemory(e)) {
            // Its name and the remedy come first: the line is cut at its
            // size, and the detail can be long.
            QXSDBG_PRINT(0x4000,
                         "Fatal configuration error! %s holds no configuration this library can load; move it aside, "
                         "and the next open makes a new one: %s",
                         file_.path().c_str(), e.what());
            raiseRefusedText(e);
        }
        QXSDBG_PRINT(0x4000, "Fatal configuration error! %s", e.what());
        throw;
    }
}

void Configuration::mergeDevices(cJSON* loaded, DeviceIteratorInterface& iterator,
                                 AttributeProviderInterface& provider)
{
    cJSONUtils::requireObject(loaded);
    const cJSON* devices = cJSONUtils::getObjectItem(loaded, "devices");
    cJSONUtils::requireObject(devices);

    for (const cJSON* member = devices->child; member != nullptr; member = member->next) {
        CppJson persistent(cJSONUtils::duplicate(member));
        CppJson runtime(cJSONUtils::createObject());
        // A record of another shape than the providers read, which anyone
        // who may write the file can store, leaves its device out of this
        // pass. It stays in the data as stored while the pass runs, so that
        // a token stored twice is still refused, no new device takes its
        // alias and the save keeps it where it was.
        try {
            provider.provide(nullptr, data_, persistent.get(), runtime.get());
        } catch (const std::exception& failure) {
            if (isWantOfMemory(failure)) {
                throw;
            }
            keepUnread(member, failure);
            persistent.reset(cJSONUtils::duplicate(member));
            runtime.reset(cJSONUtils::createObject());
        }
        cJSON* persistentObject = persistent.release();
        data_.addDevice(member->string, persistentObject, runtime.release());
    }

    const TokenMembers storedMembers(devices);
    std::set<std::string> enumerated;
    WatchedDevice watched(iterator);
    LeftOutOfOthers leftOut;
    while (!watched.atEnd()) {
        // Nothing it reports now is merged into a record kept as it is.
        if (isUnread(watched)) {
            watched.next();
            continue;
        }
        std::string token;
        watched.forget();
        // A device caught midway, its files vanishing or not all there yet
        // as it comes or goes, or described without all that the providers
        // read, is left out of this pass: the data keeps what the file
        // holds of it, and the other devices are merged.
        try {
            token = watched.getPersistentToken();
            enumerated.insert(token);
            const bool stored = data_.find(token.c_str()) != nullptr;
            // A device seen again starts from what the file holds for it.
            CppJson persistent(stored ? cJSONUtils::duplicate(storedMembers.get(token.c_str()))
                                      : cJSONUtils::createObject());
            CppJson runtime(cJSONUtils::createObject());
            provider.provide(&watched, data_, persistent.get(), runtime.get());
            if (stored) {
                data_.removeDevice(token.c_str());
            }
            cJSON* persistentObject = persistent.release();
            data_.addDevice(token.c_str(), persistentObject, runtime.release());
        } catch (const std::exception& failure) {
            if (isWantOfMemory(failure)) {
                throw;
            }
            sayLeftOut(watched, token, failure, leftOut);
        }
        watched.next();
    }
    const std::string folder = folderOf(file_.path());
    tellLeftOutOfOthers(leftOut, folder);
    // What is saved is bounded; a pass that saves nothing serves what the
    // file holds.
    if (!file_.readOnly()) {
        boundGone(enumerated, folder);
    }
}

// The records of simulated devices whose file is gone: files made and
// taken away again and again would leave records without end that every
// later pass reads. Only a record whose file is absent is gone; one whose
// file is there but that this pass did not meet is kept as it is, and so
// are the records no provider could read. Each is bounded as its owner's
// ("file_owner"): other users' (a maker not known among them) in all,
// taking from the owner with the most keeping what one user's files leave
// from pushing out another's; the process's own user's; and root's, with
// those that name no owner, as an earlier version saved them, the most.
// The file holds records in the order they were last merged, a device met
// again going to the end: the front ones are the oldest.
void Configuration::boundGone(const std::set<std::string>& enumerated, const std::string& folder)
{
    const uid_t self = geteuid();
    UnmetByOwner roots;
    UnmetByOwner own;
    UnmetByOwner others;
    for (const cJSON* record = data_.getJson(1)->child; record != nullptr; record = record->next) {
        if (!isSimulated(record) || enumerated.count(record->string) != 0 || unread_.count(record->string) != 0) {
            continue;
        }
        const uid_t owner = fileOwnerOf(record).value_or(0);
        UnmetByOwner& unmet = owner == 0 ? roots : owner == self ? own : others;
        unmet[owner].push_back(record->string);
    }
    // Each token is its record's own, which lives until its own removal.
    std::vector<const char*> dropped;
    dropGoneBeyond(others, kMostGoneOfOthers, folder, dropped);
    dropGoneBeyond(own, kMostGoneOfOwn, folder, dropped);
    dropGoneBeyond(roots, kMostGoneOfRoot, folder, dropped);
    for (const char* token : dropped) {
        data_.removeDevice(token);
    }
}

void Configuration::keepUnread(const cJSON* record, const std::exception& failure)
{
    const std::string token = record->string;
    unread_.insert(token);
    // Told again where the record or what it fails on changes.
    const std::string why = failureText(failure);
    const std::size_t recordHash = std::hash<std::string>()(cJSONUtils::printUnformatted(record));
    if (firstTelling("record " + token + " of " + file_.path(), why + " " + std::to_string(recordHash))) {
        QXSDBG_PRINT(0x1000,
                     "device %s left out of this pass: its record in %s cannot be read, and is kept as it is: %s",
                     token.c_str(), file_.path().c_str(), why.c_str());
    }
}

bool Configuration::isUnread(DeviceIteratorInterface& iterator) const
{
    if (unread_.empty()) {
        return false;
    }
    try {
        return unread_.count(iterator.getPersistentToken()) != 0;
    } catch (const std::exception& failure) {
        if (isWantOfMemory(failure)) {
            throw;
        }
        // The merge meets the failure again, and says so.
        return false;
    }
}

// Once the file holds them, the records that could not be read leave the
// data: no reader of the snapshot meets them.
void Configuration::takeOutUnread()
{
    for (const std::string& token : unread_) {
        data_.removeDevice(token.c_str());
    }
}

// A process that may not write the file saves nothing and serves what the
// file holds: a device it lacks would get an alias here that no other
// process shares, and that the next save, of a process that may write it,
// need not give it.
void Configuration::leaveOutUnsavedDevices(const cJSON* loaded)
{
    const TokenMembers stored(cJSONUtils::getObjectItem(loaded, "devices"));
    std::vector<std::string> unsaved;
    for (const auto& [token, entry] : data_.entries()) {
        if (stored.find(token) == nullptr) {
            unsaved.emplace_back(token);
        }
    }
    for (const std::string& token : unsaved) {
        data_.removeDevice(token.c_str());
    }
}

bool Configuration::saveIfChanged()
{
    const cJSON* document = data_.getDocument();
    if (lastSaved_.get() != nullptr && cJSONUtils::equals(lastSaved_.get(), document)) {
        return false;
    }
    std::string text = cJSONUtils::print(document);
    // A save that could not be made leaves the file as it was; this load
    // goes on with what it merged, and the next one saves.
    if (file_.write(text.data(), text.data() + text.size())) {
        lastSaved_.reset(cJSONUtils::duplicate(document));
    } else if (file_.writeDeferred()) {
        // Made, where the file still holds what was read, under the
        // exclusive lock; printed here, beside other passes.
        toSaveDocument_.reset(cJSONUtils::duplicate(document));
        toSave_ = std::move(text);
    }
    return true;
}

}  // namespace qxjsonconfig
