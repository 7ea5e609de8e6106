#pragma once

// The save of the configuration file through its pending copy (the path
// with ".new" appended): the copy is made with the file's access, given the
// old and the new text durably before the file is touched, and emptied once
// the file holds the new text durably; a write cut short leaves the file
// as it was or a whole copy, from which a later open ends that write.
// Copies are made aside and come to their name only whole (AsideFile).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qxjsonconfig {

// The configuration file's name in its folder, and what its pending copy's
// name adds.
inline constexpr char kConfigFileName[] = "tamsa.config";
inline constexpr char kPendingSuffix[] = ".new";

// The most a load reads of the file, and so the most a save writes: far
// above any configuration; a file that grows without end (a proc file)
// stops here instead of when memory runs out.
inline constexpr std::size_t kMostConfigText = std::size_t{64} * 1024 * 1024;

// The file as its holder's lock holds it, for the steps of a save.
struct HeldFile {
    int fd;
    // This process may only read the file: nothing is written.
    bool readOnly;
    // Under the shared lock, a step that would write the file, its copy or
    // what a write left leaves that to the exclusive lock, and sets
    // `deferred`.
    bool shared;
    bool& deferred;
};

class CopySave {
public:
    explicit CopySave(const char* path);

    // The file's path.
    std::string path() const;

    // As LockableFile's members of the same names, on the file held.
    bool write(HeldFile held, std::string_view text);
    void refuseWritesWhen(std::function<bool()> refused);
    std::optional<std::string> finishInterruptedWrite(HeldFile held,
                                                      const std::function<bool(const std::string&)>& accepts);
    void keepCopyInStep(HeldFile held);

    // The empty copy beside a file just made, which its maker holds alone
    // by the lock: false, with a debug line, where none could be made.
    static bool makeBesideNewFile(const char* path, int fd);

private:
    // Opened only by a write or a look for what a write left: files that
    // are only read never get one.
    std::string pendingPath_;
    // The asides that killed makers left were looked for.
    bool asidesRemoved_ = false;
    std::function<bool()> writesRefused_;
};

// A read or write of the file failed with a system error: raised as the
// platform layer reports it.
[[noreturn]] void failedOnFile(const char* comment, int error);

}  // namespace qxjsonconfig
