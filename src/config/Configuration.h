#pragma once

// One load-merge-save pass over the configuration file. The file stays
// locked for the object's whole life, but where a pass given a walk held it
// alone, which it lets go once written; the constructor loads it, merges the
// devices the iterator yields through the provider and writes the file when
// the merged document differs from what it holds. A pass given a walk
// reads and merges under the shared lock, beside other passes, and holds
// the file alone only to write: where the file still holds what it read,
// its merge is saved; where another process saved that very merge, nothing
// is; otherwise what the walk met is merged again onto the file as now
// saved, without a new walk. A save that cannot have the file is left to a
// later open: the pass serves what the file held. A real device no longer
// found stays in the file; so does a simulated device's whose file is
// there, read or not, while those whose file is gone are kept up to a bound
// for each owner: other users' in all, the process's own user's and, the
// largest, root's. One that cannot be read whole, as while it comes or
// goes, is left out of the pass as one not found; so is one whose stored
// record cannot be read, which every save keeps as it is.

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "config/ConfigurationData.h"
#include "support/CppJson.h"

struct cJSON;

namespace qxjsonconfig {

class AttributeProviderInterface;
class DeviceIteratorInterface;
class LockableFile;
class RecordedWalk;

class Configuration : private boost::noncopyable {
public:
    // The records of simulated devices whose file is gone that a pass that
    // may write the file keeps: of all other users together, of the
    // process's own user (as many as one pass takes of its own names), and
    // of root (with those that name no owner).
    static constexpr std::size_t kMostGoneOfOthers = 64;
    static constexpr std::size_t kMostGoneOfOwn = 4096;
    static constexpr std::size_t kMostGoneOfRoot = 8192;
    // A new walk over the devices present now: built once, before the
    // first lock, and again only where a merge asks the devices what the
    // walk was not asked.
    using Walk = std::function<std::unique_ptr<DeviceIteratorInterface>()>;
    // The merges beside other passes after which a pass that still finds
    // the file saved by others meanwhile merges while it holds it alone.
    static constexpr unsigned kMostMergesBesideOthers = 4;

    // The iterator and the provider are used only during construction.
    // One iterator is walked once: the pass holds the exclusive lock.
    Configuration(LockableFile& file, DeviceIteratorInterface& iterator, AttributeProviderInterface& provider);
    Configuration(LockableFile& file, const Walk& walk, AttributeProviderInterface& provider);
    virtual ~Configuration();

    ConfigurationData& getData() { return data_; }

private:
    void take(bool shared);
    void letGo();
    void passBesideOthers(RecordedWalk& devices, const Walk& walk, AttributeProviderInterface& provider);
    // load(); where the merge asks what the walk was not asked, the devices
    // are walked anew.
    void merge(RecordedWalk& devices, const Walk& walk, AttributeProviderInterface& provider,
               const std::optional<std::string>* finished = nullptr);
    // Under the exclusive lock, after a merge beside others that left a
    // write to it: true where the pass is done.
    bool settle();
    // Whether the text holds what the save left to the exclusive lock would.
    bool holdsWhatIsToSave(const std::string& text) const;
    // What a pass that merges again merged.
    void forgetMerged();
    // `finished`: what finishInterruptedWrite gave already, under this lock.
    void load(DeviceIteratorInterface& iterator, AttributeProviderInterface& provider,
              const std::optional<std::string>* finished = nullptr);
    void mergeDevices(cJSON* loaded, DeviceIteratorInterface& iterator, AttributeProviderInterface& provider);
    // Whether the file was written, or a write of it tried: false where it
    // holds the merged document already.
    bool saveIfChanged();
    // Where the file is open for reading alone: the devices that the loaded
    // document does not hold go.
    void leaveOutUnsavedDevices(const cJSON* loaded);
    // The stored record, which no provider could take: its device is left
    // out of the pass.
    void keepUnread(const cJSON* record, const std::exception& failure);
    bool isUnread(DeviceIteratorInterface& iterator) const;
    // Of the records of simulated devices whose file is absent from the
    // folder, beyond each bound, the oldest of the owner with the most go,
    // one at a time.
    void boundGone(const std::set<std::string>& enumerated, const std::string& folder);
    void takeOutUnread();

    ConfigurationData data_;
    LockableFile& file_;
    // What the file is known to hold; empty until known.
    CppJson lastSaved_;
    // Tokens of the stored records that could not be read. Their records
    // stay in the data, as stored, until the pass has saved them.
    std::set<std::string> unread_;
    // Of the last load: the text it merged onto, where the file held it,
    // and the save it left to the exclusive lock, with its document.
    std::optional<std::string> read_;
    std::optional<std::string> toSave_;
    CppJson toSaveDocument_;
    bool locked_ = false;
};

}  // namespace qxjsonconfig
