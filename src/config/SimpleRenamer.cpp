/*
 * Makes names unique by counting up the decimal digits at their end. trailingDigitsStart() finds
 * where those digits begin, and makeUniqueName() gives firstFree() the name itself and a step that
 * derives each further candidate from the previous one.
 */
#include "config/SimpleRenamer.h"

#include <cstdint>

#include "config/TakenAliases.h"

namespace qxjsonconfig {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::size_t SimpleRenamer::trailingDigitsStart(const std::string& name)
{
    std::size_t start = name.size();
    while (start > 0 && isDigit(name[start - 1])) {
        --start;
    }
    return start;
}

// Sync3 becomes Sync3_1, while Sync_3 already has its suffix and stays as it is.
std::string SimpleRenamer::appendRenameSuffix(const std::string& name)
{
    const std::size_t start = trailingDigitsStart(name);
    if (start > 0 && name[start - 1] == '_') {
        return name;
    }
    return name + "_1";
}

std::pair<std::string, std::string> SimpleRenamer::splitTrailingDigits(const std::string& name)
{
    const std::size_t start = trailingDigitsStart(name);
    return {name.substr(0, start), name.substr(start)};
}

// Carries from the right: 199 becomes 200. Text before the digits is kept, so a9 becomes a10.
void SimpleRenamer::incrementDecimalString(std::string& text)
{
    for (std::size_t i = text.size(); i > 0; --i) {
        char& c = text[i - 1];
        if (c == '9') {
            c = '0';
            continue;
        }
        if (isDigit(c)) {
            ++c;
        } else {
            text.insert(i, 1, '1');
        }
        return;
    }
    // Reached when the text is empty or all nines: 99 has become 00 and now 100.
    text.insert(0, 1, '1');
}

std::string makeUniqueName(const std::vector<std::string>& taken, const std::string& name)
{
    TakenAliases names(taken);
    return makeUniqueName(names, name);
}

std::string makeUniqueName(TakenAliases& taken, const std::string& name)
{
    // Stays valid for every candidate, since only the part behind it changes: Sync gives Sync1,
    // Sync9 gives Sync10.
    const std::size_t digits = SimpleRenamer::trailingDigitsStart(name);
    return taken.firstFree("renamed:" + name, name, [digits](const std::string& previous, uint64_t) {
        // The count only ever grows into its own digits.
        std::string counted = previous.substr(digits);
        SimpleRenamer::incrementDecimalString(counted);
        return previous.substr(0, digits) + counted;
    });
}

}  // namespace qxjsonconfig
