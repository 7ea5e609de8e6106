// Typed readers of one member of a service reply: a JSON object whose
// member named like the requested attribute holds the value. Member names
// match without regard to ASCII case; the first match wins.
#pragma once

#include <cstdint>
#include <string>

namespace tamsa {

// false: the member is absent; true with the output unchanged: the member
// is null; true with the value otherwise. A member of another JSON type
// fails with -52004, a text that is not JSON with -52005; a number outside
// the output's range fails with a numeric-range failure.
bool getValueString(const std::string& json, const std::string& key, std::string& value);
bool getValueInt32(const std::string& json, const std::string& key, int32_t& value);
bool getValueBool(const std::string& json, const std::string& key, bool& value);
bool getValueUInt64(const std::string& json, const std::string& key, uint64_t& value);

// A number member as getValueInt32 reads it, or a string member holding a
// decimal integer; anything else fails with tamsaerr_internalSoftware.
int32_t getInt32FromNumberOrString(const std::string& json, const std::string& key);

// Strict decimal integer texts: one optional sign, then digits only, the
// whole text. Anything else, and a value outside the range, is a bad
// conversion (boost::bad_lexical_cast).
int32_t parseDecimalInt32(const std::string& text);
// A leading '-' negates the value modulo 2^64.
uint64_t parseDecimalUInt64(const std::string& text);

} // namespace tamsa
