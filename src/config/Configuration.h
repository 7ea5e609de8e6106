#pragma once

// One load-merge-save pass over the configuration file. The file stays
// locked for the object's whole life; the constructor loads it, merges the
// devices the iterator yields through the provider and writes the file when
// the merged document differs from what it holds. A pass given walks reads
// and merges under the shared lock, and holds the file alone only where it
// must write: it then loads and merges again, with a new walk, under the
// exclusive lock, and keeps it to its end. A real device no longer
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
#include <set>
#include <string>

#include "config/ConfigurationData.h"
#include "support/CppJson.h"

struct cJSON;

namespace qxjsonconfig {

class AttributeProviderInterface;
class DeviceIteratorInterface;
class LockableFile;

class Configuration : private boost::noncopyable {
public:
    // The records of simulated devices whose file is gone that a pass that
    // may write the file keeps: of all other users together, of the
    // process's own user (as many as one pass takes of its own names), and
    // of root (with those that name no owner).
    static constexpr std::size_t kMostGoneOfOthers = 64;
    static constexpr std::size_t kMostGoneOfOwn = 4096;
    static constexpr std::size_t kMostGoneOfRoot = 8192;
    // A new walk over the devices present now, built before each lock.
    using Walk = std::function<std::unique_ptr<DeviceIteratorInterface>()>;

    // The iterator and the provider are used only during construction.
    // One iterator is walked once: the pass holds the exclusive lock.
    Configuration(LockableFile& file, DeviceIteratorInterface& iterator, AttributeProviderInterface& provider);
    Configuration(LockableFile& file, const Walk& walk, AttributeProviderInterface& provider);
    virtual ~Configuration();

    ConfigurationData& getData() { return data_; }

private:
    // Locks the file as asked and loads; it stays locked where this returns.
    void lockAndLoad(bool shared, DeviceIteratorInterface& iterator, AttributeProviderInterface& provider);
    // What a pass that leaves the file to the exclusive lock merged.
    void forgetMerged();
    void load(DeviceIteratorInterface& iterator, AttributeProviderInterface& provider);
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
};

}  // namespace qxjsonconfig
