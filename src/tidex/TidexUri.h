// Parser of time-reference resource names: "sync://" host "/" device path.
// A host that holds a colon and a "[" is bracketed whole: "[" ... "]" with
// nothing before or after.
#pragma once

#include <string>

namespace tamsa {

class TidexUri {
public:
    // Throws tamsaerr_invalidResourceNameFormat when the name is not a valid
    // time-reference resource name.
    explicit TidexUri(const std::string& resourceName);

    // Whether the name parses; every failure but an invalid name passes on.
    static bool isValid(const std::string& resourceName);
    // Whether the name is of the "sync" scheme (in any case), valid or not.
    static bool hasSyncScheme(const std::string& resourceName);

    // The host with IPv6 brackets removed.
    const std::string& getHost() const noexcept { return host; }
    const std::string& getName() const noexcept { return name; }
    const std::string& getScheme() const noexcept { return scheme; }
    const std::string& getRawHost() const noexcept { return rawHost; }

private:
    std::string scheme;
    std::string host;
    std::string rawHost;
    std::string name;
};

bool containsColon(const std::string& text);
// The text strictly between the first `open` and the first `close` after it,
// or the whole text when either is missing.
std::string extractBetween(const std::string& text, char open, char close);
std::string unbracketIpv6Host(const std::string& host);
std::string bracketIpv6Host(const std::string& host);
// tolower of the current C locale, byte by byte.
std::string toLowerString(const std::string& text);

} // namespace tamsa
