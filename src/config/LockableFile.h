#pragma once

// The one way the device configuration touches its file: opened through
// the folder's door (FolderFile) for reading and writing, created with 0666
// when asked, read and replaced whole, and serialised between threads (a
// recursive mutex per object) and processes (an advisory whole-file lock,
// taken by the outermost lock and dropped by the outermost unlock).
// read, write and the pending-copy functions assume the caller holds the
// lock.
//
// Another process may hold the file for as long as it likes, by its lock
// or by a lease: the open and the lock wait for each holder in turn ten
// seconds at most, counted on the monotonic clock, and fail as a lock
// that failed (-52008) only where one holder kept it that long, with a
// debug line that names the file and the holder; a wait that lasts a
// second says so once. The processes of one user who is neither root nor
// this process's are one holder. A lock that others of this library wait
// for is left to them before it is taken again. The open's waits, for a
// lease and for the lock, are one wait until the object has held the file
// alone: a minute in all and one line, counted from the open's first try;
// where the holders that handed the lock on were passes of this library,
// the line says so, and what to do.
// Readers share the lock (lockShared); the exclusive lock is for a save,
// and a shared lock is not taken while another waits for the exclusive
// one, so that readers who come one after another never starve a writer:
// a reader leaves the lock to a writer's mark while anyone holds the lock
// the writer waits for, for half a second once no one does, and for its
// patience at most; a line about the mark names the writer's process. A
// save's lock (lockToSave) is left where its wait is over: the open goes on
// without saving.
// What holds the file's name but is no regular file fails the open at
// once, with a debug line that says so.
// A file this process may read but not write is opened for reading alone
// (readOnly()): it is read and locked as any other, and nothing of it, of
// its copy or of the folder is written; one debug line of the process says
// so.
//
// A write keeps the file's old text and its new one in a pending copy
// beside the file (the path with ".new" appended), written and made durable
// before the file is touched, and empties the copy through the same
// descriptor once the file holds the new text durably; the file itself is
// rewritten in place, so its inode and the lock on it stay. The copy stays
// beside the file between writes, with the file's owner, group, mode and
// ACL: it is made with the file, and root and the file's owner make it
// anew, in place of whatever holds its name, wherever it no longer fits.
// Others who may write the file write through it. The file and every copy
// are made aside and come to their name only whole (AsideFile): the file
// never in place of anything, the copy in exchange for whatever is there.
// A link at the file's name is followed only where root or this process's
// user made it; the copy is never opened through one. A write
// cut short at any point leaves either the file as it was or a whole
// pending copy, from which finishInterruptedWrite ends that write. A write
// that no copy can protect, that the disk cannot hold or that no load
// would read is not made: the file stays as it was.

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/CopySave.h"
#include "config/LockWait.h"
#include "support/FileLockImpl.h"

namespace qxjsonconfig {

// The mode of a file the library makes, whatever the umask: every user's
// opens save to it.
inline constexpr mode_t kMadeMode = 0666;

// A waiter sleeps through the moment a holder lets go and takes the lock
// again at once: once it has waited this long, a lock that it waits for is
// taken by others only after one longest pause, by which it has tried.
inline constexpr std::chrono::milliseconds kLongWait{100};
// A writer's mark that nobody holds the lock against: a writer that waits
// takes such a lock within its next try, so a mark still there after this,
// far beyond a try on a loaded machine, is no wait of a live writer (its
// process stopped, or another program's), and keeps no reader out. Shorter
// than a wait that is told of: its own line tells of it.
inline constexpr std::chrono::milliseconds kMarkGrace{500};

class LockableFile {
public:
    LockableFile(const char* path, bool create);
    ~LockableFile();
    LockableFile(const LockableFile&) = delete;
    LockableFile& operator=(const LockableFile&) = delete;

    // The most a load reads of the file.
    static constexpr std::size_t kMostLoaded = kMostConfigText;

    // The exclusive lock.
    void lock();
    // The exclusive lock for a save that may be left to a later open: false,
    // with nothing held and a debug line that says so, where the wait for it
    // is over, as lock() fails.
    bool lockToSave();
    // The shared lock, beside other readers. Nothing is written while it
    // is held: write, keepCopyInStep and finishInterruptedWrite make none
    // of their changes, and writeDeferred() then says that one was due.
    void lockShared();
    // lockShared() for a pass that waited to save and must merge once more,
    // which is one of the writers who wait: it leaves the lock to none of
    // them, lest it wait for them all each time.
    void lockSharedAgain();
    void unlock();
    // Since the outermost lock, which was shared: a step would have
    // written the file, its copy or what a write left, and left that to a
    // hold of the exclusive lock, which must read the file again.
    bool writeDeferred() const { return writeDeferred_; }
    // False, with nothing read, where the file holds more than kMostLoaded
    // bytes: no load takes it.
    bool read(std::string& content);
    // False, with a debug line naming the file and the system error, where
    // the write was not made and the file holds what it held. Throws where
    // the file was left holding neither text: its copy then holds the new
    // one for the next load.
    bool write(const char* begin, const char* end);
    // From now on, a write while `refused()` answers true is not made, and
    // touches neither the file nor its copy: the text was made from what
    // the writer could not read whole.
    void refuseWritesWhen(std::function<bool()> refused);

    // For root and the file's owner, first removes the empty asides that
    // killed makers of their own left beside the file. Then puts back the
    // new text of a write that was cut short, when the file
    // holds what that write may have left and accepts takes the text, and
    // then empties the copy. A copy that may not be used, or whose text is
    // not put back, is ignored with a debug line and never makes the load
    // fail; only a copy that may be used is emptied, and only once the file
    // holds its text or loads by itself. Where the file's write fails, or
    // the file is open for reading alone, the text comes back for this load
    // alone.
    std::optional<std::string> finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts);

    // For root and the file's owner: a copy that may not be used, or none,
    // is replaced by an empty one that may, so that the next write of
    // anyone who may write the file is protected; a debug line tells where
    // that fails. Nothing for anyone else.
    void keepCopyInStep();

    // The path the object was opened on.
    std::string path() const;
    // Opened for reading alone: this process may not write the file.
    bool readOnly() const { return readOnly_; }

private:
    static FILE* openFile(const char* path, bool create, bool& readOnly, OpenWait& wait);
    static FILE* createWithRetries(const char* path, int retries, bool& readOnly, OpenWait& wait);
    static int createExclusive(const char* path);
    HeldFile held() { return HeldFile{fileno(file), readOnly_, heldShared_, writeDeferred_}; }
    enum class Hold { alone, toSave, shared, sharedAgain };
    // False where the wait of a hold toSave was over; any other raises then.
    bool lockFile(Hold hold);
    bool lockAs(Hold hold);
    void readBesideAMark(pid_t writer) const;

    // The waits of the open, for a lease and for the lock, until the file
    // has been held alone once. Before the file, whose open waits with it.
    OpenWait openWait_;
    // The writes, through the pending copy beside the file.
    CopySave save_;
    // Set by the open of `file`, below.
    bool readOnly_ = false;
    FILE* file;
    pthread_mutex_t mutex;
    bool mutexReady = false;
    qxfsw::FileLockImpl fileLock;
    // Nesting depth of lock() in the thread that holds the mutex; only the
    // outermost lock and unlock touch the advisory lock. Kept under mutex.
    unsigned lockDepth = 0;
    // Set by the outermost lock; kept under mutex.
    bool heldShared_ = false;
    bool writeDeferred_ = false;
    // The file was held alone: the next lock's waits are a wait of their own.
    bool waitOver_ = false;
};

// The configuration folder ("sharedstatedir" + "/tamsa") and file.
std::string getConfigDirectory();
std::string getConfigFilePath();

}  // namespace qxjsonconfig
