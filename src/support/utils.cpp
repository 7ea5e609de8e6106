/*
 * Compares UTF-8 texts without regard to case and adds small helpers for lower-casing, interface
 * addresses and version texts. Both compareCaseFolded and caseFolded pull code points from a
 * FoldedReader, which decodes with utf8DecodeNext and folds with caseFoldCodePoint, so a change to
 * either step alters comparison and folded text together. caseFoldCodePoint tries the expansion
 * table first and falls back to simpleFold. The tables are constant, and the functions keep no
 * state between calls.
 */
#include "support/utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "support/Raise.h"
#include "tamsa.h"

namespace {

// Latin Extended-B capitals (0x181..0x232) whose folding is not the next
// code point; the pairs that fold to the next code point are listed apart.
struct Mapping {
    uint16_t from;
    uint16_t to;
};

// Searched from front to back, so the order of rows does not matter while each source is listed
// once. A target may lie below its source, as with 0x220 to 0x19E, and sources may share one:
// 0x1C4 and 0x1C5 both fold to 0x1C6.
constexpr Mapping latinExtendedB[] = {
    {0x181, 0x253}, {0x186, 0x254}, {0x189, 0x256}, {0x18A, 0x257}, {0x18E, 0x1DD},
    {0x18F, 0x259}, {0x190, 0x25B}, {0x193, 0x260}, {0x194, 0x263}, {0x196, 0x269},
    {0x197, 0x268}, {0x19C, 0x26F}, {0x19D, 0x272}, {0x19F, 0x275}, {0x1A6, 0x280},
    {0x1A9, 0x283}, {0x1AE, 0x288}, {0x1B1, 0x28A}, {0x1B2, 0x28B}, {0x1B7, 0x292},
    {0x1C4, 0x1C6}, {0x1C5, 0x1C6}, {0x1C7, 0x1C9}, {0x1C8, 0x1C9}, {0x1CA, 0x1CC},
    {0x1CB, 0x1CC}, {0x1F1, 0x1F3}, {0x1F2, 0x1F3}, {0x1F6, 0x195}, {0x1F7, 0x1BF},
    {0x220, 0x19E},
};

// Single capitals of Latin Extended-B that fold to the following code point.
constexpr uint16_t latinExtendedBNext[] = {
    0x182, 0x184, 0x187, 0x18B, 0x191, 0x198, 0x1A0, 0x1A2, 0x1A4, 0x1A7,
    0x1AC, 0x1AF, 0x1B3, 0x1B5, 0x1B8, 0x1BC, 0x1F4,
};

struct Expansion {
    uint16_t from;
    uint16_t to[3];
    uint8_t count;
};

// Just the first count entries of a row's to are meaningful; the rest are zero. A new row takes
// effect only if inFoldedRanges accepts its from value, since caseFoldCodePoint tests that first.
constexpr Expansion expansions[] = {
    {0x00DF, {0x0073, 0x0073}, 2},         {0x0130, {0x0069, 0x0307}, 2},
    {0x0149, {0x02BC, 0x006E}, 2},         {0x01F0, {0x006A, 0x030C}, 2},
    {0x1E96, {0x0068, 0x0331}, 2},         {0x1E97, {0x0074, 0x0308}, 2},
    {0x1E98, {0x0077, 0x030A}, 2},         {0x1E99, {0x0079, 0x030A}, 2},
    {0x1E9A, {0x0061, 0x02BE}, 2},         {0xFB00, {0x0066, 0x0066}, 2},
    {0xFB01, {0x0066, 0x0069}, 2},         {0xFB02, {0x0066, 0x006C}, 2},
    {0xFB03, {0x0066, 0x0066, 0x0069}, 3}, {0xFB04, {0x0066, 0x0066, 0x006C}, 3},
    {0xFB05, {0x0073, 0x0074}, 2},         {0xFB06, {0x0073, 0x0074}, 2},
};

bool in(uint32_t cp, uint32_t first, uint32_t last) { return cp >= first && cp <= last; }

// Simple (one code point) folding within the folded ranges; the code point
// itself when it has none.
uint32_t simpleFold(uint32_t cp)
{
    // The gap at 0xD7 is the multiplication sign, which has no small form, and 0xDF is left to the
    // expansion table. Example: 0xC4 gives 0xE4.
    if (in(cp, 0x41, 0x5A) || in(cp, 0xC0, 0xD6) || in(cp, 0xD8, 0xDE)) {
        return cp + 0x20;
    }
    if (cp == 0xB5) {
        return 0x3BC; // micro sign folds to Greek small mu
    }
    // Latin Extended-A: alternating capital/small pairs, with the parity
    // switching at 0x139 and back at 0x14A.
    if (in(cp, 0x100, 0x12F) || in(cp, 0x132, 0x137) || in(cp, 0x14A, 0x177)) {
        return (cp % 2 == 0) ? cp + 1 : cp;
    }
    // In these runs the capitals are odd: 0x139 gives 0x13A, while 0x13A stays as it is.
    if (in(cp, 0x139, 0x148) || in(cp, 0x179, 0x17E)) {
        return (cp % 2 == 1) ? cp + 1 : cp;
    }
    if (cp == 0x178) {
        return 0xFF;
    }
    if (cp == 0x17F) {
        return 0x73; // long s
    }
    if (in(cp, 0x180, 0x232)) {
        // Runs of alternating pairs are settled by parity first; the two tables hold just the
        // capitals outside these runs.
        if (in(cp, 0x1CD, 0x1DC)) {
            return (cp % 2 == 1) ? cp + 1 : cp;
        }
        if (in(cp, 0x1DE, 0x1EF) || in(cp, 0x1F8, 0x21F) || in(cp, 0x222, 0x232)) {
            return (cp % 2 == 0) ? cp + 1 : cp;
        }
        for (const Mapping& m : latinExtendedB) {
            if (m.from == cp) {
                return m.to;
            }
        }
        for (uint16_t capital : latinExtendedBNext) {
            if (capital == cp) {
                return cp + 1;
            }
        }
        return cp;
    }
    if (in(cp, 0x1E00, 0x1E95)) {
        return (cp % 2 == 0) ? cp + 1 : cp;
    }
    if (cp == 0x1E9B) {
        return 0x1E61; // long s with dot above
    }
    if (in(cp, 0x2160, 0x216F)) {
        return cp + 0x10; // Roman numerals
    }
    if (in(cp, 0x24B6, 0x24CF)) {
        return cp + 0x1A; // circled letters
    }
    if (in(cp, 0xFF21, 0xFF3A)) {
        return cp + 0x20; // fullwidth capitals
    }
    return cp;
}

bool inFoldedRanges(uint32_t cp)
{
    // 562 is 0x232, 7680 to 7835 is 0x1E00 to 0x1E9B, 8544 to 8559 is 0x2160 to 0x216F. These
    // bounds must cover whatever simpleFold and the expansion table handle, or those cases are
    // never reached.
    return in(cp, 65, 562) || in(cp, 7680, 7835) || in(cp, 8544, 8559) || in(cp, 9398, 9423) ||
           in(cp, 0xFB00, 0xFB06) || in(cp, 65313, 65338);
}

// The folded code points of one side of a comparison, refilled from the
// side's text as they are used up.
class FoldedReader {
public:
    // Keeps bare pointers, so the text must outlive the reader.
    FoldedReader(const char* begin, const char* end) : cursor_(begin), end_(end) {}

    bool next(uint32_t& cp)
    {
        // One refill is enough, with no loop: caseFoldCodePoint returns at least 1, and
        // utf8DecodeNext moves cursor_ forward by at least one byte while text remains.
        if (pos_ == count_) {
            if (cursor_ >= end_) {
                return false;
            }
            count_ = caseFoldCodePoint(utf8DecodeNext(cursor_, end_), buffer_);
            pos_ = 0;
        }
        cp = buffer_[pos_++];
        return true;
    }

private:
    const char* cursor_;
    const char* end_;
    uint32_t buffer_[caseFoldMaxLength] = {};
    int count_ = 0;
    int pos_ = 0;
};

} // namespace

int compareCaseFolded(const char* leftBegin, const char* leftEnd,
                      const char* rightBegin, const char* rightEnd)
{
    const std::size_t leftLength = static_cast<std::size_t>(leftEnd - leftBegin);
    const std::size_t rightLength = static_cast<std::size_t>(rightEnd - rightBegin);
    // Byte-exact over the whole length: an embedded NUL must not end it.
    if (leftLength == rightLength && (leftLength == 0 || std::memcmp(leftBegin, rightBegin, leftLength) == 0)) {
        // Equal bytes fold equally, so decoding is skipped. The zero-length test keeps memcmp away
        // from the null pointers an empty string_view may hold.
        return 0;
    }
    FoldedReader left(leftBegin, leftEnd);
    FoldedReader right(rightBegin, rightEnd);
    // Works on folded code points, so byte lengths may differ: U+FB01 takes three bytes, yields
    // 0x66 and 0x69, and equals "FI". The side that runs out first is the smaller, so a prefix
    // sorts before the longer text.
    for (;;) {
        uint32_t l = 0;
        uint32_t r = 0;
        const bool hasLeft = left.next(l);
        const bool hasRight = right.next(r);
        if (!hasLeft) {
            return hasRight ? -1 : 0;
        }
        if (!hasRight) {
            return 1;
        }
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
}

std::u32string caseFolded(std::string_view text)
{
    std::u32string folded;
    // Well-formed text does not fold to more code points than it has bytes: U+FB03 takes three
    // bytes and folds to three.
    folded.reserve(text.size());
    FoldedReader reader(text.data(), text.data() + text.size());
    for (uint32_t cp = 0; reader.next(cp);) {
        folded.push_back(static_cast<char32_t>(cp));
    }
    return folded;
}

int compareCaseFolded(std::string_view left, std::string_view right)
{
    return compareCaseFolded(left.data(), left.data() + left.size(), right.data(),
                             right.data() + right.size());
}

uint32_t utf8DecodeNext(const char*& cursor, const char* end)
{
    if (cursor >= end) {
        return 0;
    }
    // The step through unsigned char matters where char is signed: 0xC3 would otherwise widen to
    // 0xFFFFFFC3 and spoil the arithmetic below.
    const auto byte = [&](std::ptrdiff_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(cursor[i])); };
    const uint32_t b0 = byte(0);
    const std::ptrdiff_t available = end - cursor;
    std::ptrdiff_t length = 1;
    // The top bits of the lead byte give the length. A byte that fits none of the patterns, such
    // as ASCII or a lone continuation byte, keeps length 1.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
    }
    if (length > available) {
        length = 1; // cut short by the end of the range: the lead byte alone
    }
    uint32_t cp = b0;
    switch (length) {
    case 2:
        // The multiplication shifts the bits into place and the remainder drops the marker bits.
        // For C3 84, 0xC3 * 64 is 0x30C0, which leaves 0xC0; the second byte adds 0x04, giving
        // 0xC4.
        cp = ((b0 * 64) % 0x800) | (byte(1) & 0x3F);
        break;
    case 3:
        cp = ((b0 * 4096) % 0x10000) | ((byte(1) * 64) % 0x1000) | (byte(2) & 0x3F);
        break;
    case 4:
        cp = ((b0 * 262144) % 0x200000) | ((byte(1) * 4096) % 0x40000) | ((byte(2) * 64) % 0x1000) |
             (byte(3) & 0x3F);
        break;
    default:
        break;
    }
    cursor += length;
    return cp;
}

int caseFoldCodePoint(uint32_t codePoint, uint32_t (&folded)[caseFoldMaxLength])
{
    if (inFoldedRanges(codePoint)) {
        // Must come before simpleFold, which returns a code point such as 0xDF unchanged instead
        // of expanding it.
        for (const Expansion& e : expansions) {
            if (e.from == codePoint) {
                for (int i = 0; i < e.count; ++i) {
                    folded[i] = e.to[i];
                }
                return e.count;
            }
        }
        folded[0] = simpleFold(codePoint);
    } else {
        // Outside the ranges nothing folds, so Greek 0x391 and 0x3B1 compare as different.
        folded[0] = codePoint;
    }
    return 1;
}

char asciiToLower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLowerWithoutColons(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != ':') {
            result.push_back(c);
        }
    }
    for (char& c : result) {
        c = asciiToLower(c);
    }
    return result;
}

std::string getIpAddress(const std::string& interfaceName)
{
    if (interfaceName.empty()) {
        return std::string();
    }
    struct ifaddrs* list = nullptr;
    // getifaddrs allocates the list, so each path after a success has to reach freeifaddrs.
    if (getifaddrs(&list) != 0) {
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getIpAddress").raise();
    }
    char text[INET_ADDRSTRLEN] = {};
    bool found = false;
    // An interface can appear once per address and family, and an entry may carry no address at
    // all. The first IPv4 entry whose name matches exactly decides the result.
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            interfaceName != entry->ifa_name) {
            continue;
        }
        struct sockaddr_in address;
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        found = inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr;
        break;
    }
    // The address is already copied into text, so the list can go before the string is built, and
    // a failed string allocation cannot leak it.
    freeifaddrs(list);
    return found ? std::string(text) : std::string();
}

const char* const* getVersionTable() noexcept
{
    // Static storage keeps the pointers valid for the whole program; callers must not free them.
    static const char* const table[] = {
        "nQXVersion_CompanyName=libtamsa developers",
        "nQXVersion_LegalCopyright=Copyright (c) libtamsa developers",
        "nQXVersion_ProductName=libtamsa",
        "nQXVersion_FileName=libtamsa.so.1",
        "nQXVersion_FileDescription=Timing and synchronisation instrument driver",
        "nQXVersion_ProductVersion=1.0.0",
        "nQXVersion_FileVersion=1.0.0",
        "nQXVersion_InternalName=tamsa",
        "nQXVersion_Comments=",
        nullptr,
    };
    return table;
}
