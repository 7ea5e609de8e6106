#pragma once

// Simulated devices: the files with the extension "fake" in the
// configuration folder, each a JSON object of the properties a real device
// would report, of at most 64 KiB. Other users may make such files: each
// is opened through the folder's door (FolderFile) for reading alone, which
// no read lease stops, and one that is larger, cannot be read, holds no
// JSON object or a text member longer than a device's is passed over; the
// walk never fails. Where the pass may write the configuration file, a
// file this process may not write is no device of its own: that is judged
// on the file opened, without opening it for writing. Each file is read
// once, when it becomes current.
//
// Another user's files cost this process only other users' devices. Each
// name is judged by its owner, learned without opening it (a link's owner
// is the link's): the names of root and of this process's user, and those
// of all other users, each have a bound of their own per pass, of names
// taken and of bytes read, far above what a station holds; other users'
// share a quarter of what root's and this user's may take. Every name taken
// counts, opened or refused; another user's link is refused without being
// followed. A name beyond its bound costs a stat and no more, so that the
// walk goes on to the end of the folder and finds root's and this user's
// files wherever they stand. What is passed over is told when the walk
// ends: one line for each reason, with a count and the first names, and
// one that counts the names beyond the bounds by owner; each is told once
// a process while it stays the same.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/JsonPropertiesDeviceIterator.h"

struct DirCursor;
struct DirFile;
struct stat;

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
    // What the walk has taken of one kind of names, against its bound.
    struct Budget {
        std::size_t mostNames;
        std::size_t mostBytes;
        std::size_t names = 0;
        std::size_t bytes = 0;
        bool full() const;
    };
    // The files passed over for one reason.
    struct PassedOver {
        std::size_t count = 0;
        std::vector<std::string> firstNames;
        std::uint64_t states = 0;  // of every file, in any order
    };

    void findAcceptable();
    // Whether the current entry is named as a device and taken; the
    // budget it counts against.
    Budget* take();
    bool accept(Budget& budget);
    void passOver(const char* name, const struct stat& state, const std::string& why);
    void tellPassedOver() const;

    std::unique_ptr<DirCursor> cursor;
    std::unique_ptr<DirFile> entry;
    bool finished;
    Pass pass;
    uid_t self;
    Budget ours;    // root's and this process's user's
    Budget others;  // every other user's
    std::map<std::string, PassedOver> passedOver;  // by reason
    std::map<uid_t, std::size_t> beyondBounds;     // names, by owner
    std::optional<uid_t> owner;
};

}  // namespace tamsacfx
