#pragma once

// The standard directory variables ("prefixdir", "sharedstatedir", ...) with
// the defaults of a Linux distribution, which the platform's relocation
// library may override. The process-wide table is built once, when the
// library is loaded, and only read afterwards; the outcome of building it
// is kept beside it, so a relocation that failed at load fails every later
// use for the life of the process.

#include <cstddef>
#include <string>

#include "support/qxerr.h"

namespace qxpth {

class StdPathTable {
public:
    // The process-wide table, relocated by "libqxrelocations.so.0" when that
    // library is there. Merges the outcome of building it into the status.
    static const StdPathTable& instance(qxerr_Status& status);

    // A table of its own, relocated by the named library: the process-wide
    // one is built like this.
    explicit StdPathTable(const char* relocationLibrary);
    ~StdPathTable();
    StdPathTable(const StdPathTable&) = delete;
    StdPathTable& operator=(const StdPathTable&) = delete;

    // Does nothing while the status holds an error. The name is compared
    // byte for byte; a name without an entry stores -52008.
    void lookup(const char* name, std::string& output, qxerr_Status& status) const;

    // The outcome of building the table: 0, -52006 when the relocation
    // library failed for a name, -52000 when memory ran out.
    const qxerr_Status& status() const { return status_; }

private:
    using GetRelocatedDir = int (*)(const char* name, char* buffer, int size);
    struct StdPathEntry;

    void addDefaults(qxerr_Status& status);
    void addEntry(const char* name, const char* value, qxerr_Status& status);
    void applyRelocations(qxerr_Status& status);

    qxerr_Status status_;
    GetRelocatedDir getRelocatedDir_ = nullptr;  // set while the library is loaded
    StdPathEntry* entries_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// The value of "sharedstatedir" in the process-wide table. A table that
// failed to build throws its status as qxerr::Exception.
void getStdPath(std::string& output);

}  // namespace qxpth
