#pragma once

// How alias names are compared: after Unicode case folding, so that names
// differing only in letter case (in any script the folding covers) count as
// the same name.

#include <string>

namespace qxjsonconfig {

class SimplePolicy {
public:
    // Equal exactly for the names that compare equal after folding: a set
    // of taken names kept by it costs a hash, not a walk of compares, for
    // each name looked up.
    static std::u32string key(const std::string& name);
};

}  // namespace qxjsonconfig
