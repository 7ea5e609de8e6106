// The service model that the client-library and web-service stand-ins serve.
#include "tdmmodel/ServiceModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using tdmsim::ServiceModel;

// A scenario with one device "d" that carries this member.
std::string scenarioWith(const std::string& member) {
    // The member is spliced in as raw JSON, name and value together, so a caller can also pass two
    // members joined by a comma.
    return R"({"devices":{"d":{"selected":"x","timeReferences":[{"name":"x"}],)" + member + "}}}";
}

struct Observed {
    int64_t offset = 0;
    int32_t adjustResult = 0;
};

Observed observe(ServiceModel& model) {
    Observed seen;
    bool selected = false;
    EXPECT_TRUE(model.selectedTrOffsetNanos("d", selected, seen.offset));
    // The returned flag only says that the call was served; the result set by the scenario comes
    // back through the last argument.
    EXPECT_TRUE(model.adjustTime("d", 1, 2, seen.adjustResult));
    return seen;
}

TEST(ServiceModelTest, ScenarioIntegersAreTakenOnlyWhenTheyFit) {
    // Each row sets one member and expects 0 for the other. The limits themselves, INT64_MIN and
    // 2147483647, are still accepted.
    struct {
        const char* member;
        int64_t offset;
        int32_t adjustResult;
    } accepted[] = {
        {R"("selectedOffsetNanos":-1500000000)", -1500000000, 0},
        {R"("selectedOffsetNanos":-9223372036854775808)", INT64_MIN, 0},
        {R"("adjustTimeResult":-1074118634)", 0, -1074118634},
        {R"("adjustTimeResult":2147483647)", 0, 2147483647},
    };
    for (const auto& c : accepted) {
        ServiceModel model;
        ASSERT_EQ(model.loadScenario(scenarioWith(c.member)).code, 0) << c.member;
        Observed seen = observe(model);
        EXPECT_EQ(seen.offset, c.offset) << c.member;
        EXPECT_EQ(seen.adjustResult, c.adjustResult) << c.member;
    }

    // Out of range, not whole, or not a number: the scenario is refused and
    // the model keeps what it had.
    for (const char* member : {R"("adjustTimeResult":3221897238)", R"("adjustTimeResult":-2147483649)",
                               R"("adjustTimeResult":1.5)", R"("adjustTimeResult":"-5")",
                               R"("selectedOffsetNanos":9223372036854775808)", R"("selectedOffsetNanos":1e300)",
                               R"("selectedOffsetNanos":0.5)"}) {
        ServiceModel model;
        // Values other than 0, so that a model reset by the refused load can be told from one that
        // kept its state.
        ASSERT_EQ(model.loadScenario(scenarioWith(R"("selectedOffsetNanos":7,"adjustTimeResult":-3)")).code, 0);
        // A refusal is reported as a negative code.
        EXPECT_LT(model.loadScenario(scenarioWith(member)).code, 0) << member;
        Observed seen = observe(model);
        EXPECT_EQ(seen.offset, 7) << member;
        EXPECT_EQ(seen.adjustResult, -3) << member;
    }
}

} // namespace
