#pragma once

// Simulated devices: the files with the extension "fake" in the
// configuration folder, each a JSON object of the properties a real device
// would report, of at most 64 KiB. Other users may make such files: each
// is opened through the folder's door (FolderFile) for reading alone, which
// no read lease stops, and one that is larger, cannot be read or holds no
// JSON object is passed over with a debug line naming it, told once a
// process for each file and again where the file changes; the walk never
// fails. Where the pass may write the configuration file, a file this
// process may not write is no device of its own: that is judged on the
// file opened, without opening it for writing. Each file is read once,
// when it becomes current. A pass reads a bounded number of these files
// and of their bytes, far above what a station holds, so that another
// user's files in any number cost it no more; the rest are passed over
// with one line that counts them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "config/JsonPropertiesDeviceIterator.h"

struct DirCursor;
struct DirFile;

namespace tamsacfx {

class SyncFakeDeviceIterator : public JsonPropertiesDeviceIterator {
public:
    // How the pass opened the configuration file: one that may only read
    // it saves nothing, and serves every simulated device it may read.
    enum class Pass { readWrite, readOnly };

    // The configuration folder (getConfigDirectory); one that cannot be
    // opened is an empty walk.
    explicit SyncFakeDeviceIterator(const std::string& configDirectory, Pass pass = Pass::readWrite);
    ~SyncFakeDeviceIterator() override;
    SyncFakeDeviceIterator(const SyncFakeDeviceIterator&) = delete;
    SyncFakeDeviceIterator& operator=(const SyncFakeDeviceIterator&) = delete;

    // All three are "FAKE:TAMSA:" + the file name without its extension.
    std::string getInterfacePath() override;
    std::string getPersistentToken() override;
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;
    // The owner of the current file.
    std::optional<uid_t> getFileOwner() override;

private:
    void findAcceptable();
    // Whether the current entry is a regular file named as a device.
    bool named();
    bool accept();
    void passOverTheRest();

    std::unique_ptr<DirCursor> cursor;
    std::unique_ptr<DirFile> entry;
    bool finished;
    Pass pass;
    // What the walk has read so far, against its bound.
    std::size_t filesRead = 0;
    std::size_t bytesRead = 0;
    std::optional<uid_t> owner;
};

}  // namespace tamsacfx
