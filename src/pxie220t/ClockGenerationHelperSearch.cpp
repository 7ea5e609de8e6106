// The PLL divider search of the frequency-synthesis calculator: for a PLL
// output P it chooses the feedback counter N and the reference counter R,
// so that the DDS runs at f_DDS = P * R / N inside its window, preferring
// frequencies that a tuning word represents exactly and scoring each pair
// by how high a DDS harmonic must go before its alias lands close to (but
// not on) a harmonic of the phase detector.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pxie220t/ClockGenerationHelper.h"
#include "support/qxsdbg.h"

namespace tamsa::pxie220t {
namespace {

constexpr int32_t kDebugLevel = 4096;
constexpr double kPrescalers[] = {8, 16, 32, 64};

int32_t toInt32(double x) {
    const double whole = std::floor(x);
    if (!(whole >= INT32_MIN && whole <= INT32_MAX)) return 0;
    return static_cast<int32_t>(whole);
}

}  // namespace

void ClockGenerationHelper::InterleaveArrays(std::span<const double> a, std::span<const double> b,
                                             std::span<double> out) {
    if (out.size() < a.size() + b.size()) QXSDBG_PRINT(kDebugLevel, "a_rInterleavedArray is not big enough");
    const size_t pairs = std::min(a.size(), b.size());
    for (size_t k = 0; k < pairs; ++k) {
        if (2 * k < out.size()) out[2 * k] = a[k];
        if (2 * k + 1 < out.size()) out[2 * k + 1] = b[k];
    }
}

std::vector<double> ClockGenerationHelper::OrderPllNValues(double pllFrequency, double pdMax, double pdMin,
                                                           double nCentre, double nMax, double nMin,
                                                           double prescaler) {
    // The N the PD limits allow, ascending.
    const double byPdMin = std::floor(pllFrequency / pdMin);
    const double byPdMax = std::ceil(pllFrequency / pdMax);
    const double nHigh = byPdMin < nMax ? byPdMin : nMax;
    const double nLow = byPdMax > nMin ? byPdMax : nMin;
    const double count = std::floor(nHigh - nLow + 1);
    std::vector<double> values;
    for (double k = 0; k < count; ++k) values.push_back(nLow + k);

    // Split around the centre: the lower part is visited downwards, the
    // upper part upwards, alternately while both last.
    size_t split = 0;
    if (values.size() > 1 && values[0] != nCentre) {
        for (size_t i = 1; i < values.size(); ++i) {
            if (values[i - 1] < nCentre && nCentre < values[i]) {
                const double at = std::floor((nCentre - values[i - 1]) / (values[i] - values[i - 1]) +
                                             static_cast<double>(i - 1));
                split = static_cast<size_t>(at);
                break;
            }
            if (values[i] == nCentre || i == values.size() - 1) {
                split = i;
                break;
            }
        }
    }
    std::vector<double> lower(values.rend() - static_cast<std::ptrdiff_t>(split), values.rend());
    std::vector<double> upper(values.begin() + static_cast<std::ptrdiff_t>(split), values.end());
    const size_t both = std::min(lower.size(), upper.size());
    std::vector<double> ordered(2 * both);
    InterleaveArrays(std::span<const double>(upper).first(both), std::span<const double>(lower).first(both),
                     ordered);
    ordered.insert(ordered.end(), lower.begin() + static_cast<std::ptrdiff_t>(both), lower.end());
    ordered.insert(ordered.end(), upper.begin() + static_cast<std::ptrdiff_t>(both), upper.end());

    // N = p * B + A needs A <= B.
    std::vector<double> kept;
    for (double n : ordered) {
        const double b = std::floor(n / prescaler);
        if (n - prescaler * b <= b) kept.push_back(n);
    }
    return kept;
}

std::vector<PllSearchCandidate> ClockGenerationHelper::ListPllCandidates(
    double pllFrequency, const std::vector<double>& nOrder, double ddsClock, double windowMax, double windowMin,
    double exactWindowMax, double exactWindowMin, double rMax, double rMin, double resolutionBase) {
    std::vector<double> rValues;
    const double rLow = std::ceil(rMin);
    const double rHigh = std::floor(rMax);
    const double rCount = std::trunc(rHigh - rLow + 1);
    for (double j = 0; j < rCount; ++j) rValues.push_back(rLow + j);

    // A common divisor of P and the clock by the nearest-remainder Euclid
    // algorithm, so that the integrality test below works on small numbers.
    double a = pllFrequency > ddsClock ? pllFrequency : ddsClock;
    double b = pllFrequency > ddsClock ? ddsClock : pllFrequency;
    for (;;) {
        const double q = std::floor(a / b + 0.5);
        const double remainder = std::fabs(a - q * b);
        if (!(remainder > 0)) break;
        a = b;
        b = remainder;
    }
    const double g = b;

    // t = f_DDS * K / clock is whole exactly when the tuning word of f_DDS
    // is a multiple of 2^48 / K. The order of operations is part of the test.
    const double k = std::pow(2.0, std::floor(std::log(ddsClock / resolutionBase) / 0.6931471805599453));
    const double t0 = ((pllFrequency / g) / (ddsClock / g)) * k;
    const double tMax = exactWindowMax * (k / ddsClock);
    const double tMin = (k / ddsClock) * exactWindowMin;
    const double ratioMax = windowMax / pllFrequency;
    const double ratioMin = windowMin / pllFrequency;

    std::vector<PllSearchCandidate> exact;
    std::vector<PllSearchCandidate> window;
    for (double n : nOrder) {
        for (double r : rValues) {
            const double ratio = r / n;
            const double t = t0 * ratio;
            if (t >= tMin && t <= tMax && t - std::floor(t + 0.5) == 0) exact.push_back({.n = n, .r = r});
            if (ratio >= ratioMin && ratio <= ratioMax) window.push_back({.n = n, .r = r});
        }
    }
    // An exact pair is listed twice, first among the exact ones.
    exact.insert(exact.end(), window.begin(), window.end());
    return exact;
}

void ClockGenerationHelper::ScorePllCandidate(PllSearchCandidate& candidate, double pllFrequency, double ddsClock,
                                              double spurLimit, double harmonicLimit) {
    candidate.pdFrequency = pllFrequency / candidate.n;
    const double q = ddsClock / candidate.pdFrequency;
    candidate.normalisedDds = candidate.r / q;
    double spur = 0;
    double lastHarmonic = 2;
    for (double h = 3; h < harmonicLimit; h += 1) {
        // The alias of the h-th DDS harmonic, folded about the clock's
        // multiples, then its distance from the nearest PD multiple in Hz.
        const double alias = h * candidate.normalisedDds;
        const double inPdUnits = std::fabs(alias - std::floor(alias + 0.5)) * q;
        spur = std::fabs(inPdUnits - std::floor(inPdUnits + 0.5)) * candidate.pdFrequency;
        lastHarmonic = h;
        if (spur >= 0.001 && spur <= spurLimit && (h <= 79 || std::fmod(h, 2) == 0)) {
            candidate.spurScore = h - 2;
            candidate.spurOffset = spur;
            return;
        }
    }
    candidate.spurScore = lastHarmonic - 2;
    candidate.spurOffset = spur;
}

void ClockGenerationHelper::SearchPllDividers(nQXKORES100::tStatus& status, double pllFrequency,
                                              int32_t prescalerSelector, double ddsClock, double windowMax,
                                              double windowMin, double exactWindowMax, double exactWindowMin,
                                              double pdMax, double pdMin, double nCentre, double nMax,
                                              double nMin, double rMax, double rMin, double resolutionBase,
                                              double harmonicLimit, double& ddsFrequency, double& pdFrequency,
                                              int32_t& n, int32_t& r, double& spurOffset, int32_t& spurScore) {
    if (status.isFatal()) return;
    ddsFrequency = 0;
    pdFrequency = 0;
    n = 0;
    r = 0;
    spurOffset = 0;
    spurScore = 0;

    const double prescaler =
        prescalerSelector >= 1 && prescalerSelector <= 4 ? kPrescalers[prescalerSelector - 1] : 0;
    const std::vector<double> nOrder = OrderPllNValues(pllFrequency, pdMax, pdMin, nCentre, nMax, nMin, prescaler);
    std::vector<PllSearchCandidate> candidates =
        ListPllCandidates(pllFrequency, nOrder, ddsClock, windowMax, windowMin, exactWindowMax, exactWindowMin,
                          rMax, rMin, resolutionBase);

    // The first of the highest score wins; an empty list has no winner and
    // leaves the outputs 0.
    const PllSearchCandidate* winner = nullptr;
    double best = 0;
    for (PllSearchCandidate& candidate : candidates) {
        ScorePllCandidate(candidate, pllFrequency, ddsClock, resolutionBase, harmonicLimit);
        if (candidate.spurScore > best) {
            best = candidate.spurScore;
            winner = &candidate;
        }
    }
    if (winner == nullptr) return;
    ddsFrequency = ddsClock * winner->normalisedDds;
    pdFrequency = ddsFrequency / winner->r;
    n = toInt32(winner->n);
    r = toInt32(winner->r);
    spurOffset = winner->spurOffset;
    spurScore = toInt32(winner->spurScore);
}

}  // namespace tamsa::pxie220t
