#pragma once

// The aliases the device entries hold, compared as the alias factories
// compare them (after Unicode case folding), and the first name of a
// sequence (Sync1, Sync2, ...; PXI1Slot4_1, PXI1Slot4_2, ...) that none of
// them holds. The configuration data keeps it from the first time it is
// asked for, so that a pass gathers the aliases once: each new device then
// costs a few look-ups, not a walk over every device or a try per name
// taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/SimplePolicy.h"

struct cJSON;

namespace qxjsonconfig {

class TakenAliases {
public:
    TakenAliases() = default;
    // The names alone, as a list of taken names gives them.
    explicit TakenAliases(const std::vector<std::string>& names);

    // The entry's alias is its persistent "alias" (found ignoring ASCII
    // case), as it is when added; an entry may have none, and one that is
    // no text takes no name.
    void add(const std::string& token, const cJSON* persistent);
    void remove(const std::string& token);

    bool taken(const std::string& name) const;

    // The name after `previous`, which is the n-th of its sequence.
    using Next = std::function<std::string(const std::string& previous, std::uint64_t n)>;
    // The first name of the sequence that no entry holds. A sequence is
    // named by its caller, the same name for the same names; those found
    // taken are not tried again while every name taken stays taken.
    std::string firstFree(const std::string& sequence, const std::string& first, const Next& next);

private:
    // Where a given up name is still free, the sequences start again.
    void forgetSequencesPastFreedNames();

    bool isHeld(const std::u32string& name) const;

    // Names equal after folding are one name (its folded key), held by that
    // many entries.
    std::unordered_map<std::u32string, std::size_t> holders_;
    std::unordered_map<std::string, std::u32string> byToken_;
    // The first name of each sequence not known to be taken, and its place.
    struct Reached {
        std::string name;
        std::uint64_t n;
    };
    std::unordered_map<std::string, Reached> sequences_;
    // Names no entry holds since the last look-up of a sequence: a device
    // seen again gives its alias up for a moment and takes it again.
    std::vector<std::u32string> givenUp_;
};

}  // namespace qxjsonconfig
