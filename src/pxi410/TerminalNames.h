#pragma once

// The terminal names of a 410 board: the constant tables, compared without
// regard to case, and the byte-wise helpers the naming operations share.

#include <cstddef>
#include <string>

namespace tamsa::pxi410 {

extern const char* const pfiTerminalNames[3];
extern const char* const pxiTrigTerminalNames[8];
extern const char* const pxiStarTerminalNames[13];

// Whether the name equals one of the table's entries: equal length, every
// byte equal once both are upper-cased by the global locale.
bool containsTerminalName(const char* const* table, size_t count, const std::string& name);

template <size_t N>
bool containsTerminalName(const char* const (&table)[N], const std::string& name)
{
    return containsTerminalName(table, N, name);
}

// Every byte replaced by the C library's tolower of it.
void toLowerInPlace(std::string& text);

// A terminal name as the C API hands it over; NULL names no terminal
// (tamsaerr_terminalInvalid).
std::string terminalName(const char* name);

}  // namespace tamsa::pxi410
