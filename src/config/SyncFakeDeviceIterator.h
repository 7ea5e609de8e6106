#pragma once

// Simulated devices: the files with the extension "fake" in the
// configuration folder, each a JSON object of the properties a real device
// would report, of at most 64 KiB. Other users may make such files: each
// is opened through the folder's door (FolderFile) for reading alone, which
// no read lease stops, and one that is larger, cannot be read, holds no
// JSON object or a text member longer than a device's is passed over; the
// walk never fails. Where the pass may write the configuration file, a
// file this process may not write is no device of its own: that is judged
// by the kernel on the file opened, without opening it for writing, and
// without /proc where the kernel judges a descriptor itself (Linux 5.8 on).
// The configuration file and its pending copy are no devices, whatever
// name leads to them. Each file is read once, when it becomes current.
//
// Another user's names cost this process only that user's devices. Each
// name counts for whoever could have made it, learned without opening it: a
// link's is the link's owner, a file's its owner, but a second name of a
// file (or of a link) in a folder others may write may be anyone's, whoever
// owns the file, and so has an unknown maker. The names of root and of this
// process's user have a bound of their own per pass, of names taken and of
// bytes read, far above what a station holds; each other user, and the
// names of unknown maker, have a share of a quarter of that, and all of
// those together a bound of twice root's. Every name taken counts, opened
// or refused; another maker's link is refused without being followed. A
// name beyond its bound costs no more than a look at it.
//
// What a walk costs whatever the folder holds: the listing, and a bounded
// number of looks. The listing tells each name's kind and file: a kind that
// is no device needs no look, and a file is looked at once whatever its
// number of names, so that root's and this user's files are found beside
// any number of others' folders, FIFOs or second names. Of files with names
// of their own, and of links, a walk looks at no more than a bound each;
// the names beyond are passed over unlooked at.
//
// What is passed over is told when the walk ends: one line for each
// reason, with a count and the first names, one that counts the names
// beyond the bounds by maker, and one that counts those unlooked at; each
// is told once a process while it stays the same.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/JsonPropertiesDeviceIterator.h"

struct DirCursor;
struct DirFile;
struct dirent;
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
    // Who made the current file's name: its owner, the owner of the link
    // that leads to it, or kUnknownMaker.
    std::optional<uid_t> getFileOwner() override;

    // Far above the dozen members of a device; another user's file of any
    // size is not read.
    static constexpr std::size_t kMostBytes = 64 * 1024;
    // A pass's bounds, of names taken and of bytes read, far above what a
    // station holds: its simulated devices are a few files of some hundred
    // bytes each. Each other maker's files, which are no devices of this
    // process's own, have a share of a quarter of what root's and this
    // user's may take, and all of them together twice that, so that a pass
    // beside any number of them costs little more than the station's.
    static constexpr std::size_t kMostOurNames = 4096;
    static constexpr std::size_t kMostOurBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMostOtherNames = 1024;
    static constexpr std::size_t kMostOtherBytes = 1024 * 1024;
    static constexpr std::size_t kMostOthersNames = 2 * kMostOurNames;
    static constexpr std::size_t kMostOthersBytes = 2 * kMostOurBytes;
    // The looks of a walk, far above the names it may take, so that what
    // bounds the names is what a station meets; beyond them a name costs
    // the listing alone.
    static constexpr std::size_t kMostFileLooks = 32768;
    static constexpr std::size_t kMostLinkLooks = 16384;
    // The text members the providers store, each no longer than a device's
    // own can be: a serial number is a dozen hexadecimal digits. What a
    // file adds to the configuration is so bounded by what a device adds.
    static constexpr std::size_t kMostTextBytes = 64;
    // Of the makers of the names beyond the bounds, a line names no more
    // than these.
    static constexpr std::size_t kOwnersTold = 4;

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
    // What a look at a name told, kept by file for its other names.
    struct Look {
        mode_t mode;
        uid_t owner;
        nlink_t links;
        dev_t device;
        ino_t inode;
        std::size_t state;  // a hash of what changes with the file
    };

    void findAcceptable();
    // Whether the current entry is named as a device and taken; the
    // budget it counts against.
    Budget* take();
    const Look* lookAt(const struct dirent& named);
    uid_t makerOf(mode_t mode, uid_t owner, nlink_t links) const;
    bool isConfigurationFile(dev_t device, ino_t inode) const;
    bool accept(Budget& budget);
    void spend(Budget& budget, std::size_t bytes);
    void passOver(const char* name, std::size_t state, const std::string& why);
    void tellPassedOver() const;
    void tellBeyondBounds(const std::string& folder) const;
    void tellUnlookedAt(const std::string& folder) const;

    std::unique_ptr<DirCursor> cursor;
    std::unique_ptr<DirFile> entry;
    bool finished;
    Pass pass;
    uid_t self;
    // Someone besides root and this user may make names in the folder.
    bool othersMayWrite = true;
    // The configuration file and its pending copy, by device and inode.
    std::vector<std::pair<dev_t, ino_t>> configurationFiles;
    Budget ours;  // root's and this process's user's
    std::map<uid_t, Budget> others;  // by maker
    Budget allOthers;
    std::unordered_map<ino_t, Look> looked;  // by the inode the listing told
    Look unlisted{};  // of a name that holds another file than listed
    std::size_t fileLooks = 0;
    std::size_t linkLooks = 0;
    std::size_t filesUnlooked = 0;
    std::size_t linksUnlooked = 0;
    std::map<std::string, PassedOver> passedOver;  // by reason
    std::map<uid_t, std::size_t> beyondBounds;     // names, by maker
    uid_t maker = 0;  // of the current entry's name
    bool nameIsLink = false;
    std::optional<uid_t> owner;
};

}  // namespace tamsacfx
