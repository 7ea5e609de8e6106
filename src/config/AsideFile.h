#pragma once

// How a file of the configuration folder comes to its name: only whole.
//
// - It is made beside its path under a name of its own (the path, ".aside-",
//   the maker's process id, a time and a try), by FolderFile::create with
//   mode 0600: nothing at that name is followed, and no one but its maker may
//   open it until it is given its access.
// - It is given its access and made durable there, and then gets the path in
//   one step: where the path is free, without replacing anything that comes
//   there meanwhile (a no-replace rename, or a link and the aside name's
//   removal); where it is not, in exchange for what holds the path.
// - After every step that gives the path, the path must hold the very file
//   made here. Someone who put something else at the aside name meanwhile
//   has had that placed instead, and the placing failed.
// - What the file takes the place of is judged only once it is out of the
//   path, under an aside name, and is never opened: a folder or a file with
//   bytes may hold someone's text and stays there whole; anything else goes.
//   Without exchange, whatever holds the path is first moved to an aside
//   name of its own by a plain rename, and judged there.
// - Where the file system takes neither rename flags nor links, a path seen
//   free is taken by a plain rename (a new configuration file is made at its
//   name instead, by its maker): names may then appear before they are
//   whole, which one debug line of the process says.
// - The folder is synced once a name was given, so that the name lasts.
// - An aside that no maker will place any more, left empty by one that was
//   killed, goes by the hand of its own user: root and the file's owner
//   remove theirs once they are older than any live maker keeps one. Others
//   may fill the folder with names, so a folder in which a look found no
//   aside is not listed again while its entries stay as they were.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qxjsonconfig {

// An aside lives for a few system calls of its maker; one unchanged for a
// minute has none left.
inline constexpr time_t kLeftBehindAfter = 60;

class AsideFile {
public:
    // Makes the file beside the path; fd() is -1, with errno, where none
    // can be made.
    explicit AsideFile(std::string path);
    // The aside name goes where it still holds the file: one that never got
    // the path, or a second name of one that did. Closes the descriptor
    // unless it was released.
    ~AsideFile();
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    int fd() const { return fd_; }
    // The descriptor, from now on the caller's to close.
    int release();

    // Gives the file the path where nothing holds it, never in place of
    // anything: 0, or the errno. EEXIST: something holds the path. ENOTSUP:
    // the file system can give no name without replacing what holds it.
    int placeAtFreeName();
    // Gives the file the path whatever holds it, as far as the folder lets
    // this process: 0, or the errno.
    int putInPlace();

    // The entries of the path's folder, and so the path's name, durable:
    // false, with errno, where not.
    static bool syncFolderOf(const std::string& path);
    // Removes, beside the paths (of one folder), the empty regular files
    // under their aside names that belong to this process's user and have
    // not changed for longer than any maker keeps one.
    static void removeLeftBehind(const std::vector<std::string>& paths);

private:
    bool holdsThisFile(const std::string& name) const;
    int placedBy(int renamed);
    int placeByPlainRename();

    std::string path_;
    std::string aside_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // A rename took the aside name away: what it held is no longer this
    // file's to place.
    bool spent_ = false;
};

}  // namespace qxjsonconfig
