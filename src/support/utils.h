#pragma once

// Small shared utilities: comparison of UTF-8 texts after Unicode case
// folding, ASCII lower-casing, the IPv4 address of a network interface and
// the version list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Three-way comparison (-1, 0, 1) of two UTF-8 byte ranges after case
// folding; folded code points compare as unsigned numbers.
int compareCaseFolded(const char* leftBegin, const char* leftEnd,
                      const char* rightBegin, const char* rightEnd);
int compareCaseFolded(std::string_view left, std::string_view right);
// The code points a UTF-8 text folds to, as compareCaseFolded reads them:
// two texts compare equal there exactly where these are equal, so that a
// hash of them can stand for that comparison.
std::u32string caseFolded(std::string_view text);

// Decodes one UTF-8 sequence at cursor and advances it. Continuation bytes
// are taken as they are; a stray byte, or a sequence that end cuts short,
// yields its first byte as the code point and advances by one. Never reads
// at or past end; at end it returns 0 and leaves the cursor.
uint32_t utf8DecodeNext(const char*& cursor, const char* end);

// Largest number of code points one code point folds to.
inline constexpr int caseFoldMaxLength = 3;

// Full case folding of one code point within the folded ranges (Latin,
// Roman numerals, circled letters, Latin ligatures, fullwidth capitals);
// writes 1 to 3 code points and returns their count.
int caseFoldCodePoint(uint32_t codePoint, uint32_t (&folded)[caseFoldMaxLength]);

// 'A'..'Z' become 'a'..'z'; every other value is returned unchanged.
char asciiToLower(char c) noexcept;

// Copy without any ':' and with ASCII letters lower-cased.
std::string toLowerWithoutColons(const std::string& text);

// Dotted IPv4 address of the named interface, or "" when it has none.
// Raises tamsaerr_internalSoftware when the interface list cannot be read.
std::string getIpAddress(const std::string& interfaceName);

// Nine "nQXVersion_<key>=<value>" texts, ended by NULL.
const char* const* getVersionTable() noexcept;
