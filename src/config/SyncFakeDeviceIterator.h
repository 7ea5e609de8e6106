#pragma once

// Simulated devices: the files with the extension "fake" in the
// configuration folder, each a JSON object of the properties a real device
// would report, of at most 64 KiB. Other users may make such files: each
// is opened through the folder's door (FolderFile), and one that cannot be
// opened for writing, is larger, cannot be read or holds no JSON object is
// passed over with a debug line naming it; the walk never fails. Each file
// is read once, when it becomes current.

#include <memory>
#include <string>

#include "config/JsonPropertiesDeviceIterator.h"

struct DirCursor;
struct DirFile;

namespace tamsacfx {

class SyncFakeDeviceIterator : public JsonPropertiesDeviceIterator {
public:
    // The configuration folder (getConfigDirectory); one that cannot be
    // opened is an empty walk.
    explicit SyncFakeDeviceIterator(const std::string& configDirectory);
    ~SyncFakeDeviceIterator() override;
    SyncFakeDeviceIterator(const SyncFakeDeviceIterator&) = delete;
    SyncFakeDeviceIterator& operator=(const SyncFakeDeviceIterator&) = delete;

    // All three are "FAKE:TAMSA:" + the file name without its extension.
    std::string getInterfacePath() override;
    std::string getPersistentToken() override;
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;

private:
    void findAcceptable();
    bool accept();

    std::unique_ptr<DirCursor> cursor;
    std::unique_ptr<DirFile> entry;
    bool finished;
};

}  // namespace tamsacfx
