#pragma once

// How alias names are compared: after Unicode case folding, so that names
// differing only in letter case (in any script the folding covers) count as
// the same name.

#include <set>
#include <string>
#include <vector>

namespace qxjsonconfig {

class SimplePolicy {
public:
    struct Less {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using NameSet = std::set<std::string, Less>;

    static NameSet makeSet(const std::vector<std::string>& names);
};

}  // namespace qxjsonconfig
