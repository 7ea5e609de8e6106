// The PLL divider search: N order, candidate lists against integer oracles,
// the winner, the empty list and the interleaving of the N order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "pxie220t/ClockGenerationHelper.h"
#include "support/qxkore/tStatus.h"
#include "unit/pxie220t/DebugLines.h"

namespace {

using tamsa::pxie220t::ClockGenerationHelper;
using tamsa::pxie220t::PllSearchCandidate;

// The search's inputs; the defaults are the values the calculator passes.
struct SearchInputs {
    double pllFrequency = 1500000000.0;
    int32_t prescalerSelector = 1;
    double ddsClock = 800000000.0;
    double windowMax = 300000000.0;
    double windowMin = 200000000.0;
    double exactWindowMax = 300000000.0;
    double exactWindowMin = 200000000.0;
    double pdMax = 20000000.0;
    double pdMin = 1000000.0;
    double nCentre = 141;
    double nMax = 200;
    double nMin = 100;
    double rMax = 30;
    double rMin = 10;
    double resolutionBase = 1000000.0;
    double harmonicLimit = 200;
};

// The fields start at -1, which separates outputs the search never wrote from the zeros it writes
// when no candidate is left. Two tests below depend on that difference.
struct SearchOutputs {
    double ddsFrequency = -1;
    double pdFrequency = -1;
    int32_t n = -1;
    int32_t r = -1;
    double spurOffset = -1;
    int32_t spurScore = -1;

    // Field by field, because a memcmp of the whole struct would also compare the padding around
    // spurScore. Unlike ==, the bitwise test tells 0.0 from -0.0 and accepts a NaN with the same
    // bits.
    bool operator==(const SearchOutputs& o) const {
        // Bitwise: the same input must give the very same doubles.
        return std::memcmp(&ddsFrequency, &o.ddsFrequency, sizeof(double)) == 0 &&
               std::memcmp(&pdFrequency, &o.pdFrequency, sizeof(double)) == 0 && n == o.n && r == o.r &&
               std::memcmp(&spurOffset, &o.spurOffset, sizeof(double)) == 0 && spurScore == o.spurScore;
    }
};

// Hands the caller's status on as it is, so a test can enter the search with an error already set.
// The long run of doubles is positional, with each maximum before its minimum: a swapped pair
// would still compile.
SearchOutputs search(const SearchInputs& in, nQXKORES100::tStatus& status) {
    SearchOutputs out;
    ClockGenerationHelper::SearchPllDividers(status, in.pllFrequency, in.prescalerSelector, in.ddsClock,
                                             in.windowMax, in.windowMin, in.exactWindowMax, in.exactWindowMin,
                                             in.pdMax, in.pdMin, in.nCentre, in.nMax, in.nMin, in.rMax, in.rMin,
                                             in.resolutionBase, in.harmonicLimit, out.ddsFrequency,
                                             out.pdFrequency, out.n, out.r, out.spurOffset, out.spurScore);
    return out;
}

// Starts from a clean status and expects it to stay so; an empty search therefore has to report
// itself through its outputs alone.
SearchOutputs search(const SearchInputs& in) {
    nQXKORES100::tStatus status;
    SearchOutputs out = search(in, status);
    EXPECT_EQ(status.code, 0) << "the search sets no status";
    return out;
}

// The prescaler is an argument of its own: prescalerSelector in the inputs has no effect here, nor
// in candidates(), which takes the default 8.
std::vector<double> order(const SearchInputs& in, double prescaler = 8) {
    return ClockGenerationHelper::OrderPllNValues(in.pllFrequency, in.pdMax, in.pdMin, in.nCentre, in.nMax, in.nMin,
                                                  prescaler);
}

// Returns the list before any scoring. The PD limits and the N range act on it only through
// order(), the R range and the two windows directly.
std::vector<PllSearchCandidate> candidates(const SearchInputs& in) {
    return ClockGenerationHelper::ListPllCandidates(in.pllFrequency, order(in), in.ddsClock, in.windowMax,
                                                    in.windowMin, in.exactWindowMax, in.exactWindowMin, in.rMax,
                                                    in.rMin, in.resolutionBase);
}

// 141, 140, 142, 139, ..., 181, 100, then 182 .. 200.
std::vector<double> fixedOrder() {
    // The 41 pairs cover 141 .. 181 and 140 .. 100; the lower part is then used up, and the 19
    // values left above bring the total to 101.
    std::vector<double> expected;
    for (int k = 0; k <= 40; ++k) {
        expected.push_back(141 + k);
        expected.push_back(140 - k);
    }
    for (int n = 182; n <= 200; ++n) expected.push_back(n);
    return expected;
}

// Both ends are included; from above to gives an empty list.
std::vector<double> range(int from, int to) {
    std::vector<double> out;
    for (int n = from; n <= to; ++n) out.push_back(n);
    return out;
}

// Integer oracles of the two candidate lists for a whole P: f_DDS = P * R / N
// in the window, and for the exact list a whole multiple of 1562500 Hz.
struct Pair {
    // 64 bits are needed for the products: 2000000000 * 30 is already 6e10.
    int64_t n;
    int64_t r;
    bool operator==(const Pair&) const = default;
};

// Works without division or rounding by multiplying both window limits by N. For P = 1500000000, N
// = 140, R = 21, scaled is 31.5e9, between 28e9 and 42e9, and 31.5e9 / (140 * 1562500) is 144
// without remainder, so the pair is exact.
std::vector<Pair> oracleCandidates(int64_t p) {
    std::vector<Pair> exact;
    std::vector<Pair> window;
    for (double nValue : fixedOrder()) {
        const auto n = static_cast<int64_t>(nValue);
        for (int64_t r = 10; r <= 30; ++r) {
            const int64_t scaled = p * r;  // f_DDS * N
            const bool inWindow = scaled >= 200000000 * n && scaled <= 300000000 * n;
            // An exact pair goes into both lists and so appears twice in the result, once in front
            // and once at its place among the window pairs.
            if (inWindow && scaled % (n * 1562500) == 0) exact.push_back({n, r});
            if (inWindow) window.push_back({n, r});
        }
    }
    exact.insert(exact.end(), window.begin(), window.end());
    return exact;
}

std::vector<Pair> pairsOf(const std::vector<PllSearchCandidate>& list) {
    std::vector<Pair> out;
    for (const PllSearchCandidate& c : list) out.push_back({static_cast<int64_t>(c.n), static_cast<int64_t>(c.r)});
    return out;
}

TEST(PllSearchTest, NOrderIsTheSameForEveryPllFrequencyOfTheRange) {
    const std::vector<double> expected = fixedOrder();
    ASSERT_EQ(expected.size(), 101u);
    // P / N runs from 1e9 / 200 = 5 MHz to 2e9 / 100 = 20 MHz, within the default PD limits of 1
    // and 20 MHz, so no N may drop out. The loop below adds 40 even steps, the last one just under
    // 2e9.
    std::vector<double> frequencies = {1e9, 1000000000.5, 1234567890, 1.5e9, 1999999999.75, 2e9};
    for (int i = 0; i < 40; ++i) frequencies.push_back(1e9 + i * 25641025.641);
    for (double p : frequencies) {
        SearchInputs in;
        in.pllFrequency = p;
        EXPECT_EQ(order(in), expected) << "P = " << p;
    }
}

TEST(PllSearchTest, NOrderFollowsTheSplitRuleForOtherParameters) {
    struct Case {
        const char* what;
        double nMin, nMax, nCentre, pdMin, prescaler;
        std::vector<double> expected;
    };
    // Expected for a centre on either side of the list: there is nothing to interleave, and the
    // whole list runs from the top down.
    std::vector<double> descending = range(100, 110);
    std::reverse(descending.begin(), descending.end());
    // With a PD minimum of 10 MHz, 1.5e9 / N allows N up to 150, which itself lies on the limit
    // and stays.
    std::vector<double> shortUpper;  // 100 .. 150 around 141: ten pairs, then the rest of the lower part
    for (int k = 0; k < 10; ++k) {
        shortUpper.push_back(141 + k);
        shortUpper.push_back(140 - k);
    }
    for (int n = 130; n >= 100; --n) shortUpper.push_back(n);
    // Splits N as 16 * B + A and keeps it when A <= B: 136 = 16 * 8 + 8 stays, 141 = 16 * 8 + 13
    // goes. The values drop out of the finished order, which then starts 144, 145, 136 and no
    // longer alternates. With prescaler 8 none is lost, as A is at most 7 and B at least 12.
    std::vector<double> byPrescaler16;
    for (double n : fixedOrder()) {
        const int v = static_cast<int>(n);
        if (v % 16 <= v / 16) byPrescaler16.push_back(n);
    }
    // The upper part starts at the largest entry not above the centre: 104.5 gives 104 first, then
    // 103, 105, 102. When one part runs out, the rest of the other follows in its own direction.
    const std::vector<Case> cases = {
        {"centre between entries", 100, 110, 104.5, 1e6, 8, {104, 103, 105, 102, 106, 101, 107, 100, 108, 109, 110}},
        {"centre is the first entry", 100, 110, 100, 1e6, 8, range(100, 110)},
        {"centre above the list", 100, 110, 300, 1e6, 8, descending},
        {"centre below the list", 100, 110, 50, 1e6, 8, descending},
        {"single entry", 120, 120, 141, 1e6, 8, {120}},
        {"PD minimum cuts the top", 100, 200, 141, 1e7, 8, shortUpper},
        {"empty", 201, 200, 141, 1e6, 8, {}},
        {"prescaler 16 drops A > B", 100, 200, 141, 1e6, 16, byPrescaler16},
        {"prescaler 0 drops all", 100, 200, 141, 1e6, 0, {}},
    };
    for (const Case& c : cases) {
        SearchInputs in;
        in.nMin = c.nMin;
        in.nMax = c.nMax;
        in.nCentre = c.nCentre;
        in.pdMin = c.pdMin;
        EXPECT_EQ(order(in, c.prescaler), c.expected) << c.what;
    }
}

TEST(PllSearchTest, CandidatesAreTheExactPairsThenTheWindowPairs) {
    // Whole values of P only, since the oracle computes in integers.
    for (int64_t p : {int64_t{1500000000}, int64_t{1000000000}, int64_t{2000000000}, int64_t{1234567890},
                      int64_t{1100000000}}) {
        SearchInputs in;
        in.pllFrequency = static_cast<double>(p);
        EXPECT_EQ(pairsOf(candidates(in)), oracleCandidates(p)) << "P = " << p;
    }
    SearchInputs in;
    // Counts both lists together, exact pairs twice. The fixed number also catches a mistake that
    // the oracle and the search might share.
    EXPECT_EQ(candidates(in).size(), 852u);
}

TEST(PllSearchTest, IntegralityIsTestedOnTheRoundedRatio) {
    // 1718750000 * 21 / 150 = 240625000 is 154 * 1562500, but t = T * (R / N)
    // with R / N rounded to a double is not whole, so the pair is listed
    // among the window pairs only. Every pair listed as exact is exact.
    const int64_t p = 1718750000;
    SearchInputs in;
    in.pllFrequency = static_cast<double>(p);
    const std::vector<Pair> listed = pairsOf(candidates(in));

    // Built here and not taken from oracleCandidates(), whose exact part would include the pair
    // that rounding hides.
    std::vector<Pair> window;
    for (double nValue : fixedOrder()) {
        const auto n = static_cast<int64_t>(nValue);
        for (int64_t r = 10; r <= 30; ++r) {
            if (p * r >= 200000000 * n && p * r <= 300000000 * n) window.push_back({n, r});
        }
    }
    // Must hold before the subtraction, which would wrap around in size_t, and ensures that the
    // loop below has at least one exact pair to check.
    ASSERT_GT(listed.size(), window.size());
    // The list has no mark between its two parts, so the length of the exact part follows from the
    // known length of the window part at the end.
    const size_t exactCount = listed.size() - window.size();
    EXPECT_EQ(std::vector<Pair>(listed.begin() + static_cast<std::ptrdiff_t>(exactCount), listed.end()), window);
    for (size_t i = 0; i < exactCount; ++i) {
        EXPECT_EQ((p * listed[i].r) % (listed[i].n * 1562500), 0) << listed[i].n << ", " << listed[i].r;
    }
    const Pair hidden{150, 21};
    EXPECT_EQ((p * hidden.r) % (hidden.n * 1562500), 0);
    EXPECT_EQ(std::find(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(exactCount), hidden),
              listed.begin() + static_cast<std::ptrdiff_t>(exactCount));
}

TEST(PllSearchTest, FirstExactPairReachingTheBestScoreWins) {
    // 1500000000 * R / N is a multiple of 1562500 in the window first for
    // N = 140, R = 21 (N = 141 needs R divisible by 47): f_DDS 225 MHz,
    // x = 9/32, whose aliases fall on or a third of a PD period off the PD
    // harmonics, so no harmonic stops the scan.
    const SearchOutputs out = search(SearchInputs{});
    // 1500000000 is 960 * 1562500, so N = 140 needs 48 * R / 7 whole: R = 14, 21 or 28. R = 14
    // gives 150 MHz, below the window, and R = 28 gives 300 MHz but comes later in the list.
    EXPECT_EQ(out.n, 140);
    EXPECT_EQ(out.r, 21);
    EXPECT_EQ(out.ddsFrequency, 225000000.0);
    EXPECT_EQ(out.pdFrequency, 225000000.0 / 21);
    EXPECT_EQ(out.spurScore, 197);
    EXPECT_NEAR(out.spurOffset, 1500000000.0 / 140 / 3, 1e-3);
}

TEST(PllSearchTest, WithoutExactPairTheWinnerComesFromTheWindowList) {
    SearchInputs in;
    in.pllFrequency = 1234567890;
    std::vector<PllSearchCandidate> list = candidates(in);
    ASSERT_FALSE(list.empty());
    // No pair of the window list is exact, so the list is the window list alone.
    const std::vector<Pair> oracle = oracleCandidates(1234567890);
    for (const Pair& pair : oracle) EXPECT_NE((1234567890LL * pair.r) % (pair.n * 1562500), 0);

    const PllSearchCandidate* first = nullptr;
    // Scoring writes into the candidate, hence the non-const reference. The strict comparison
    // keeps the earliest of equal scores, which is the tie rule the search has to follow. The
    // pointer stays valid because the list does not change size.
    for (PllSearchCandidate& c : list) {
        ClockGenerationHelper::ScorePllCandidate(c, in.pllFrequency, in.ddsClock, in.resolutionBase,
                                                 in.harmonicLimit);
        if (first == nullptr || c.spurScore > first->spurScore) first = &c;
    }
    const SearchOutputs out = search(in);
    EXPECT_EQ(out.n, static_cast<int32_t>(first->n));
    EXPECT_EQ(out.r, static_cast<int32_t>(first->r));
    EXPECT_EQ(out.spurScore, static_cast<int32_t>(first->spurScore));
    EXPECT_EQ(out.spurOffset, first->spurOffset);
    // Compared exactly, since it is the same product of the same doubles. The check against P * R
    // / N below needs a tolerance because it rounds along another path.
    EXPECT_EQ(out.ddsFrequency, in.ddsClock * first->normalisedDds);
    EXPECT_EQ(out.pdFrequency, out.ddsFrequency / out.r);
    EXPECT_NEAR(out.ddsFrequency, 1234567890.0 * out.r / out.n, 1e-3);
    EXPECT_NE(std::fmod(out.ddsFrequency, 1562500.0), 0.0);
}

TEST(PllSearchTest, SamePllFrequencyGivesTheSameResult) {
    // Fractional values of P are included, and the two searches run back to back, so a result that
    // depended on an earlier call would show.
    for (double p : {1.5e9, 1234567890.0, 1000000000.25, 1999999999.9, 1618033988.75}) {
        SearchInputs in;
        in.pllFrequency = p;
        const SearchOutputs first = search(in);
        const SearchOutputs second = search(in);
        EXPECT_TRUE(first == second) << "P = " << p;
        // Without this, two empty results of zeros would pass as equal.
        EXPECT_GT(first.spurScore, 0) << "P = " << p;
    }
}

TEST(PllSearchTest, WinnerIsInRangeOverThePllRange) {
    for (int i = 0; i <= 300; ++i) {
        SearchInputs in;
        // The small addition of 0 to 2.22 Hz moves most steps off evenly spaced values. At i = 300
        // it would exceed 2e9, which the next line cuts back.
        in.pllFrequency = 1e9 + i * (1e9 / 300) + (i % 7) * 0.37;
        if (in.pllFrequency > 2e9) in.pllFrequency = 2e9;
        const SearchOutputs out = search(in);
        SCOPED_TRACE(testing::Message() << "P = " << in.pllFrequency);
        EXPECT_GE(out.n, 100);
        EXPECT_LE(out.n, 200);
        EXPECT_GE(out.r, 10);
        EXPECT_LE(out.r, 30);
        // The window test is on R / N, so f_DDS recomputed from the winner
        // can lie a rounding step outside the window.
        EXPECT_GE(out.ddsFrequency, 2e8 * (1 - 1e-15));
        EXPECT_LE(out.ddsFrequency, 3e8 * (1 + 1e-15));
        EXPECT_GE(out.pdFrequency, 1e6);
        EXPECT_LE(out.pdFrequency, 2e7);
        EXPECT_EQ(out.pdFrequency, out.ddsFrequency / out.r);
        // The tolerance grows with P, from 0.001 Hz at 1e9 to 0.002 Hz at 2e9.
        EXPECT_NEAR(out.ddsFrequency * out.n / out.r, in.pllFrequency, in.pllFrequency * 1e-12);
        // A score of 0 would be the result of an empty list.
        EXPECT_GE(out.spurScore, 1);
        EXPECT_LE(out.spurScore, 197);
    }
}

TEST(PllSearchTest, EmptyCandidateListTakesNoWinnerAndLeavesZeros) {
    struct Case {
        const char* what;
        SearchInputs in;
    };
    // Each case starts from the default inputs and departs from them in one respect.
    std::vector<Case> cases(7);
    cases[0].what = "R minimum above R maximum";
    cases[0].in.rMin = 31;
    cases[1].what = "window no pair reaches";
    // The highest f_DDS the defaults reach is 1.5e9 * 30 / 100 = 450 MHz, below this window. Both
    // windows move, or the exact list could still supply pairs.
    cases[1].in.windowMin = cases[1].in.exactWindowMin = 5e8;
    cases[1].in.windowMax = cases[1].in.exactWindowMax = 6e8;
    cases[2].what = "prescaler selector 0";
    cases[2].in.prescalerSelector = 0;
    cases[3].what = "prescaler selector 5";
    cases[3].in.prescalerSelector = 5;
    cases[4].what = "P 0";
    cases[4].in.pllFrequency = 0;
    cases[5].what = "P NaN";
    // Ordered comparisons with NaN are false, so a limit written as a rejection would let it
    // through.
    cases[5].in.pllFrequency = std::numeric_limits<double>::quiet_NaN();
    cases[6].what = "P 5e8";
    // P / N is still within the PD limits here, but f_DDS reaches only 5e8 * 30 / 100 = 150 MHz.
    cases[6].in.pllFrequency = 5e8;
    for (const Case& c : cases) {
        const SearchOutputs out = search(c.in);
        EXPECT_EQ(out.ddsFrequency, 0) << c.what;
        EXPECT_EQ(out.pdFrequency, 0) << c.what;
        EXPECT_EQ(out.n, 0) << c.what;
        EXPECT_EQ(out.r, 0) << c.what;
        EXPECT_EQ(out.spurOffset, 0) << c.what;
        EXPECT_EQ(out.spurScore, 0) << c.what;
    }
}

TEST(PllSearchTest, StatusHoldingAnErrorWritesNothing) {
    nQXKORES100::tStatus status;
    status.code = -52024;
    const SearchOutputs out = search(SearchInputs{}, status);
    // The untouched outputs are all -1, so zeros written on the way out would fail here too.
    EXPECT_TRUE(out == SearchOutputs{});
    EXPECT_EQ(status.code, -52024);
}

TEST(PllSearchTest, InterleaveWritesPairsAsFarAsTheOutputReaches) {
    const std::vector<double> a = {1, 3, 5};
    const std::vector<double> b = {2, 4};
    {
        std::vector<double> out(5, -1);
        StderrDebugLines lines;
        ClockGenerationHelper::InterleaveArrays(a, b, out);
        EXPECT_TRUE(lines.messages().empty());
        // The 5 has no partner in b and is left out although there is room for it.
        EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, -1}));
    }
    {
        // Room for three of the four elements: the fourth and everything
        // beyond the output stay untouched.
        std::vector<double> storage(5, -1);
        StderrDebugLines lines;
        // The span is shorter than its storage, so a write past its end lands in the -1 values and
        // shows.
        ClockGenerationHelper::InterleaveArrays(a, b, std::span<double>(storage).first(3));
        EXPECT_EQ(lines.messages(), std::vector<std::string>{"a_rInterleavedArray is not big enough"});
        EXPECT_EQ(storage, (std::vector<double>{1, 2, 3, -1, -1}));
    }
    {
        std::vector<double> storage(2, -1);
        StderrDebugLines lines;
        ClockGenerationHelper::InterleaveArrays(a, b, std::span<double>(storage).first(0));
        EXPECT_EQ(lines.messages(), std::vector<std::string>{"a_rInterleavedArray is not big enough"});
        EXPECT_EQ(storage, (std::vector<double>{-1, -1}));
    }
}

}  // namespace
