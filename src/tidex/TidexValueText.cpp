/*
 * Converts doubles to and from text with from_chars and to_chars. parseReal64 takes off the sign,
 * lets parseUnsignedReal read the rest and puts the sign back last. formatReal64 writes six digits
 * first, reads them back and falls back to seventeen when the value has changed.
 */
#include "tidex/TidexValueText.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tamsa {

namespace {

// Reads a text without its sign; false when it is no real number.
bool parseUnsignedReal(std::string_view text, double& value) {
    if (boost::algorithm::iequals(text, "inf") || boost::algorithm::iequals(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (boost::algorithm::istarts_with(text, "nan")) {
        const std::string_view rest = text.substr(3);
        // "nan" and "nan(12)" pass, "nanx" and "nan(" do not. What stands in the parentheses is
        // ignored.
        if (!rest.empty() && (rest.front() != '(' || rest.back() != ')'))
            return false;
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // from_chars takes a sign of its own, which a second sign must not reach.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Requiring stop to reach the end rejects trailing text: "1.5x" stops at the 'x', and "0x10"
    // stops after the first zero.
    return error == std::errc() && stop == end;
}

std::string formatWithPrecision(double value, int precision) {
    // With 17 digits the longest result has 24 characters, as in "-1.7976931348623157e+308", so it
    // fits. to_chars writes no terminator, hence the string is built from the range.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

} // namespace

double parseReal64(const std::string& text) {
    std::string_view rest(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    double value = 0.0;
    if (!parseUnsignedReal(rest, value))
        throw boost::bad_lexical_cast();
    // copysign keeps the sign of zero, so "-0" reads as negative zero.
    return negative ? std::copysign(value, -1.0) : value;
}

std::string formatReal64(double value) {
    std::string text = formatWithPrecision(value, 6);
    double readBack = 0.0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), readBack);
    // 0.1 stays "0.1", but one third gives "0.333333", which reads back differently and becomes
    // "0.33333333333333331". NaN never equals itself and so takes the second form, with the same
    // text.
    if (error != std::errc() || stop != text.data() + text.size() || readBack != value)
        text = formatWithPrecision(value, 17);
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix);
}

} // namespace tamsa
