// Text forms in which the time-reference service exchanges values.
#pragma once

#include <string>

namespace tamsa {

// A real number as the service writes it: one optional sign, then "inf"
// or "infinity" or "nan" optionally followed by "(...)" (letters in either
// case), or a decimal number; no blanks, the whole text consumed. Read the
// same in every locale. Anything else, and a value outside the double
// range, is a bad conversion (boost::bad_lexical_cast).
double parseReal64(const std::string& text);

// The shortest printf "%g" form when it reads back to the same double,
// else the "%.17g" form, which always does; the "C" locale's form either
// way.
std::string formatReal64(double value);

// Byte-wise and case-sensitive; an empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix);

} // namespace tamsa
