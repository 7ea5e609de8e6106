/*
 * Splits a resource name into scheme, host and device name, and adds or removes the brackets
 * around an IPv6 host. The constructor first collects the parts, leaving empty what the text
 * lacks, and then judges them together, so one raise covers every malformed name. isValid runs
 * that constructor and turns its format error into false, while hasSyncScheme looks at the scheme
 * alone.
 */
#include "tidex/TidexUri.h"

#include <cctype>
#include <string_view>

#include <tamsa.h>

#include "support/Raise.h"

namespace tamsa {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr char kPathSeparator[] = "/";
constexpr char kScheme[] = "sync";

// A host with a colon is taken from between its brackets; text beside them
// (a port, say) would be dropped unseen, so it makes the name invalid.
bool keepsNothingBesideBrackets(const std::string& rawHost) {
    // "[fe80::1]" passes, while "[fe80::1]:80" fails because its first ']' is not the last
    // character. A colon without '[' passes too, so "fe80::1" is kept whole as the host.
    if (!containsColon(rawHost) || rawHost.find('[') == std::string::npos)
        return true;
    return rawHost.front() == '[' && rawHost.find(']') == rawHost.size() - 1;
}

} // namespace

bool containsColon(const std::string& text) { return text.find(':') != std::string::npos; }

std::string extractBetween(const std::string& text, char open, char close) {
    size_t begin = text.find(open);
    if (begin == std::string::npos)
        return text;
    // Searching after the opening character skips an earlier closing one: "]a[b]" yields "b".
    size_t end = text.find(close, begin + 1);
    if (end == std::string::npos)
        return text;
    return text.substr(begin + 1, end - begin - 1);
}

std::string unbracketIpv6Host(const std::string& host) {
    return containsColon(host) ? extractBetween(host, '[', ']') : host;
}

std::string bracketIpv6Host(const std::string& host) {
    // The colon test comes first because front() and back() need a non-empty text. A bracket at
    // either end is enough to leave the host as it is.
    if (containsColon(host) && host.front() != '[' && host.back() != ']')
        return "[" + host + "]";
    return host;
}

std::string toLowerString(const std::string& text) {
    std::string lower(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

TidexUri::TidexUri(const std::string& resourceName) {
    size_t separator = resourceName.find(kSchemeSeparator);
    if (separator != std::string::npos) {
        scheme = resourceName.substr(0, separator);
        size_t hostBegin = separator + kSchemeSeparator.size();
        size_t slash = resourceName.find(kPathSeparator, hostBegin);
        if (slash != std::string::npos) {
            rawHost = resourceName.substr(hostBegin, slash - hostBegin);
            // A device path holding a further "/" leaves the name empty.
            if (resourceName.find(kPathSeparator, slash + 1) == std::string::npos)
                name = resourceName.substr(slash + 1);
        }
    }
    // A name without "://" has an empty scheme and fails the first test. Only the comparison uses
    // lower case; the stored scheme keeps its spelling.
    if (toLowerString(scheme) != kScheme || rawHost.empty() || name.empty() || !keepsNothingBesideBrackets(rawHost))
        TAMSA_RAISE(tamsaerr_invalidResourceNameFormat).add("func", "TidexUri").raise();
    host = unbracketIpv6Host(rawHost);
}

bool TidexUri::hasSyncScheme(const std::string& resourceName) {
    const size_t separator = resourceName.find(kSchemeSeparator);
    return separator != std::string::npos && toLowerString(resourceName.substr(0, separator)) == kScheme;
}

bool TidexUri::isValid(const std::string& resourceName) {
    try {
        TidexUri uri(resourceName);
        return true;
    } catch (const qxerr::ExceptionBase& e) {
        if (e.code() == tamsaerr_invalidResourceNameFormat)
            return false;
        throw;
    }
}

} // namespace tamsa
