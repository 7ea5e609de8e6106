/*
 * Checks how a JSON number becomes a uint32_t, and which failure each unsuitable document brings.
 * Each row is parsed, read through member "n" and judged by its outcome: a value, one of two Boost
 * overflow exceptions, or a library exception with a code.
 */
#include "config/ConfigurationHelper.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstdint>
#include <string>

#include "support/Exception.h"

namespace {

enum class Outcome { value, negativeOverflow, positiveOverflow, code };

struct Case {
    const char* document;
    Outcome outcome;
    // Not read for the two overflow outcomes, whose rows hold 0.
    uint64_t expected;  // the value, or the code for Outcome::code
};

TEST(GetJsonUint32, ConvertsOrRefuses)
{
    // The fraction is cut off before the range counts: -0.9 gives 0, while -1 is a negative
    // overflow.
    const Case cases[] = {
        {R"({"n":4294967295})", Outcome::value, 4294967295u},
        {R"({"n":4294967296})", Outcome::positiveOverflow, 0},
        {R"({"n":-0.9})", Outcome::value, 0},
        {R"({"n":-1})", Outcome::negativeOverflow, 0},
        {R"({"n":1.9})", Outcome::value, 1},
        {R"({"N":7})", Outcome::value, 7},  // member names ignore ASCII case
        {R"({"m":1})", Outcome::code, static_cast<uint32_t>(-52006)},
        {R"({"n":"1"})", Outcome::code, static_cast<uint32_t>(-52004)},
        {R"({"n":null})", Outcome::code, static_cast<uint32_t>(-52004)},
        {R"([1])", Outcome::code, static_cast<uint32_t>(-52004)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        cJSON* document = cJSON_Parse(c.document);
        ASSERT_NE(document, nullptr);
        switch (c.outcome) {
        case Outcome::value:
            EXPECT_EQ(qxjsonconfig::getJsonUint32(document, "n"), c.expected);
            break;
        case Outcome::negativeOverflow:
            EXPECT_THROW(qxjsonconfig::getJsonUint32(document, "n"), boost::numeric::negative_overflow);
            break;
        case Outcome::positiveOverflow:
            EXPECT_THROW(qxjsonconfig::getJsonUint32(document, "n"), boost::numeric::positive_overflow);
            break;
        case Outcome::code:
            // Caught by hand because the code matters too: -52006 for a missing member, -52004 for
            // a wrong type, compared as unsigned, so -52006 is 4294915290.
            try {
                qxjsonconfig::getJsonUint32(document, "n");
                ADD_FAILURE() << "no failure";
            } catch (const qxerr::Exception& e) {
                EXPECT_EQ(static_cast<uint32_t>(e.code()), c.expected) << e.what();
            }
            break;
        }
        // Reached after a failed check too, since the checks in the switch do not end the test.
        cJSON_Delete(document);
    }
}

}  // namespace
