/*
 * Reads one typed value out of a JSON reply. The getValue functions share readMember, which parses
 * the text, finds the member and calls a converter only when there is a value to convert. Numbers
 * pass through truncateInRange, which checks the range before casting. Integers written as text go
 * through parseDecimal, which yields sign and magnitude, and the two public parsers then apply the
 * limits of their own types.
 */
#include "tidex/jsonHelperFunctions.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/numeric/conversion/bounds.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <limits>

#include <tamsa.h>

#include "support/CppJson.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"

namespace tamsa {

namespace {

// Parses the reply, finds the member and hands a non-null one to `convert`.
// A type mismatch is raised again with this reader's detail.
template <typename Convert>
bool readMember(const std::string& json, const std::string& key, Convert convert) {
    CppJson root(cJSONUtils::parse(json));
    // A reply that is valid JSON but no object, such as an array, counts as a missing member. The
    // pointer leads into the tree held by root, so the converter must copy what it needs.
    const cJSON* member = cJSONUtils::isObject(root.get()) ? cJSON_GetObjectItem(root.get(), key.c_str()) : nullptr;
    if (!member)
        return false;
    if (cJSONUtils::isNull(member))
        return true;
    try {
        convert(member);
    } catch (const qxerr::ExceptionBase& e) {
        const int32_t errCode = e.code();
        // Only a type mismatch gets the new detail. Range failures from Boost are not of the
        // caught type and pass by this handler.
        if (errCode != cJSONUtils::jsonErrorsTypeMismatch)
            throw;
        TAMSA_RAISE(errCode)
            .add("message", "Error parsing: expected data type does not match the parsed value.")
            .add("JSON", json)
            .add("key", key)
            .raise();
    }
    return true;
}

double numberOf(const cJSON* member) {
    cJSONUtils::requireNumber(member);
    return member->valuedouble;
}

// Truncates toward zero; `low` and `high` are the first values outside.
template <typename T>
T truncateInRange(double value, double low, double high) {
    // The negated comparison also catches NaN, for which every ordering test is false. Casting a
    // value outside the range of T would be undefined.
    if (!(value > low))
        throw boost::numeric::negative_overflow();
    if (!(value < high))
        throw boost::numeric::positive_overflow();
    return static_cast<T>(value);
}

// Limits one step outside the range let fractions truncate: 2147483647.9 becomes 2147483647, while
// 2147483648.0 fails.
int32_t toInt32(const cJSON* member) { return truncateInRange<int32_t>(numberOf(member), -2147483649.0, 2147483648.0); }

// Sign and magnitude of a strict decimal text; the magnitude must fit 64 bits.
bool parseDecimal(const std::string& text, bool& negative, uint64_t& magnitude) {
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Rejects an empty text and a lone sign.
    if (i == text.size())
        return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, as the product could wrap. After 1844674407370955161 a digit 5
        // still fits and gives the largest value, but a 6 is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

} // namespace

int32_t parseDecimalInt32(const std::string& text) {
    bool negative = false;
    uint64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (!parseDecimal(text, negative, magnitude) || magnitude > (negative ? 2147483648u : 2147483647u))
        throw boost::bad_lexical_cast();
    // Negating in 64 bits gives 2147483648 room before it is narrowed.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

uint64_t parseDecimalUInt64(const std::string& text) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseDecimal(text, negative, magnitude))
        throw boost::bad_lexical_cast();
    // Unsigned subtraction wraps, so "-1" becomes 18446744073709551615.
    return negative ? 0 - magnitude : magnitude;
}

bool getValueString(const std::string& json, const std::string& key, std::string& value) {
    return readMember(json, key, [&](const cJSON* member) { value = cJSONUtils::getString(member); });
}

bool getValueInt32(const std::string& json, const std::string& key, int32_t& value) {
    return readMember(json, key, [&](const cJSON* member) { value = toInt32(member); });
}

bool getValueBool(const std::string& json, const std::string& key, bool& value) {
    return readMember(json, key, [&](const cJSON* member) { value = cJSONUtils::getBool(member); });
}

bool getValueUInt64(const std::string& json, const std::string& key, uint64_t& value) {
    return readMember(json, key, [&](const cJSON* member) {
        // The lower limit of -1 lets -0.5 truncate to 0; the upper one is 2^64, which a double
        // holds exactly.
        value = truncateInRange<uint64_t>(numberOf(member), -1.0, 18446744073709551616.0);
    });
}

int32_t getInt32FromNumberOrString(const std::string& json, const std::string& key) {
    CppJson root(cJSONUtils::parse(json));
    const cJSON* member = cJSONUtils::isObject(root.get()) ? cJSON_GetObjectItem(root.get(), key.c_str()) : nullptr;
    // The number 12.7 gives 12, but the string "12.7" fails in parseDecimalInt32 with its bad
    // conversion. A null or absent member matches neither test and raises below, since there is no
    // output to leave unchanged.
    if (member && cJSONUtils::isNumber(member))
        return toInt32(member);
    if (member && cJSONUtils::isString(member))
        return parseDecimalInt32(member->valuestring);
    TAMSA_RAISE(tamsaerr_internalSoftware)
        .add("message", "Could not cast JSON value to int32 or an JSON object was invalid")
        .add("JSON", json)
        .add("key", key)
        .raise();
}

} // namespace tamsa
