#pragma once

// How a taken name is changed: a "_1" suffix unless the name already ends in
// "_" and digits, then its trailing number counts up (PXI1Slot4 becomes
// PXI1Slot4_1, then PXI1Slot4_2, ...).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qxjsonconfig {

class SimpleRenamer {
public:
    // Where the trailing run of ASCII digits begins: the length for a name
    // not ending in a digit, 0 for the empty name and for digits only.
    static std::size_t trailingDigitsStart(const std::string& name);
    // Unchanged when the trailing digits (possibly none) follow a '_';
    // otherwise "_1" appended.
    static std::string appendRenameSuffix(const std::string& name);
    // (the part before the trailing digits, the digits)
    static std::pair<std::string, std::string> splitTrailingDigits(const std::string& name);
    // Adds one to the number at the end of the text, keeping leading zeros
    // (09 becomes 10, 99 becomes 100, the empty text 1).
    static void incrementDecimalString(std::string& text);
};

class TakenAliases;

// The name itself when no taken name equals it after case folding,
// otherwise the first free one reached by counting up its trailing digits.
std::string makeUniqueName(const std::vector<std::string>& taken, const std::string& name);
// The same against the aliases of the configuration, whose names found
// taken for an earlier device are not counted past again.
std::string makeUniqueName(TakenAliases& taken, const std::string& name);

}  // namespace qxjsonconfig
