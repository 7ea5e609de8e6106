#pragma once

// How alias names are compared: after Unicode case folding, so that names
// differing only in letter case (in any script the folding covers) count as
// the same name.

#include <string>

namespace qxjsonconfig {

class SimplePolicy {
public:
    struct Less {
        bool operator()(const std::string& a, const std::string& b) const;
    };
};

}  // namespace qxjsonconfig
