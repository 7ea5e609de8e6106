#pragma once

// The arithmetic behind the 220T's clock generation: a frequency becomes the
// register image the device takes (over the FPGA, the DDS or the PLL path),
// the path code sent with it, and an image read back becomes the frequency
// it generates. Nothing here throws or touches the device; failures go into
// the caller's status record, diagnostics into debug lines. Every operation
// returns at once (0, nothing written) while the record holds an error.
//
// The arithmetic is exact double arithmetic in a fixed order of operations:
// the integrality test of the divider search depends on it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "support/qxkore/tStatus.h"

namespace tamsa::pxie220t {

class iClockGenerationExpert;

// The 32-byte clock-generation register image, exchanged with the device as
// it is (little-endian, padding zero).
struct ClockGenerationImage {
    uint64_t ddsTuningWord;
    uint8_t postDividerOn;
    uint8_t postDividerValue;
    uint32_t fpgaDivider;
    uint8_t pllUsed;
    uint8_t pllHalved;
    uint8_t fpgaPath;
    uint32_t pllFunctionLatch;
    uint32_t pllRLatch;
    uint32_t pllNLatch;
};

static_assert(std::is_standard_layout_v<ClockGenerationImage>);
static_assert(offsetof(ClockGenerationImage, ddsTuningWord) == 0);
static_assert(offsetof(ClockGenerationImage, postDividerOn) == 8);
static_assert(offsetof(ClockGenerationImage, postDividerValue) == 9);
static_assert(offsetof(ClockGenerationImage, fpgaDivider) == 12);
static_assert(offsetof(ClockGenerationImage, pllUsed) == 16);
static_assert(offsetof(ClockGenerationImage, pllHalved) == 17);
static_assert(offsetof(ClockGenerationImage, fpgaPath) == 18);
static_assert(offsetof(ClockGenerationImage, pllFunctionLatch) == 20);
static_assert(offsetof(ClockGenerationImage, pllRLatch) == 24);
static_assert(offsetof(ClockGenerationImage, pllNLatch) == 28);
static_assert(sizeof(ClockGenerationImage) == 32);

// The image that stops the clock: every byte 0 but postDividerValue 1. It
// is also where every calculation starts.
ClockGenerationImage stopClockGenerationImage() noexcept;
// Zeroes the padding bytes; copies and member writes need not keep them, so
// an image is cleared right before it goes to the device.
void clearImagePadding(ClockGenerationImage& image) noexcept;

// What the path selection computes for one frequency.
struct SynthesisSettings {
    double ddsFrequency = 0;
    double pllFrequency = 0;
    double pdFrequency = 0;
    uint8_t postDividerValue = 1;
    uint32_t fpgaDivider = 0;
    uint8_t pllUsed = 0;
    uint8_t postDividerOn = 0;
    uint8_t pllHalved = 0;
    uint8_t fpgaPath = 0;
};

// One (N, R) pair of the divider search.
struct PllSearchCandidate {
    double n = 0;
    double r = 0;
    double pdFrequency = 0;
    double normalisedDds = 0;  // f_DDS / DDS clock
    double spurOffset = 0;
    double spurScore = 0;
};

class ClockGenerationHelper {
public:
    explicit ClockGenerationHelper(iClockGenerationExpert* expert);

    ClockGenerationImage CalculateClockGenerationImage(double frequency, nQXKORES100::tStatus& status);
    uint32_t CalculateImagePathSelect(const ClockGenerationImage& image, nQXKORES100::tStatus& status);
    double DecodeImageFrequency(const ClockGenerationImage& image, nQXKORES100::tStatus& status);

    // The steps, public for tests.

    // Expects `settings` at its initial values.
    void SelectSynthesisPath(double frequency, SynthesisSettings& settings, nQXKORES100::tStatus& status);
    void ConfigureFpgaPath(double frequency, SynthesisSettings& settings, nQXKORES100::tStatus& status);
    void ConfigureDdsPath(double frequency, SynthesisSettings& settings, nQXKORES100::tStatus& status);
    void ConfigurePllPath(double frequency, SynthesisSettings& settings, nQXKORES100::tStatus& status);
    void SolvePll(double pllFrequency, double& pdFrequency, double& ddsFrequency, nQXKORES100::tStatus& status);
    void SolvePllDdsAndPd(double pllFrequency, double& pdFrequency, double& ddsFrequency,
                          nQXKORES100::tStatus& status);
    double SolvePllFrequency(double pllFrequency, nQXKORES100::tStatus& status);
    void CalculatePllLatches(double pllFrequency, double pdFrequency, double ddsFrequency, uint32_t& functionLatch,
                             uint32_t& rLatch, uint32_t& nLatch, nQXKORES100::tStatus& status);
    uint64_t CalculateTuningWord(double frequency, double ddsClock, nQXKORES100::tStatus& status);
    double TuningWordToHz(uint64_t tuningWord, double ddsClock, nQXKORES100::tStatus& status);
    double QuantizeDdsFrequency(double frequency, nQXKORES100::tStatus& status);
    double DecodeOutputFrequency(const ClockGenerationImage& image, nQXKORES100::tStatus& status);
    uint32_t CalculatePathSelect(const ClockGenerationImage& image, nQXKORES100::tStatus& status);
    uint32_t _IsReducedDdsRange(nQXKORES100::tStatus& status);

    static uint32_t MakeRLatch(int16_t r, nQXKORES100::tStatus& status);
    static uint32_t MakeNLatch(int16_t a, int16_t b, nQXKORES100::tStatus& status);
    static uint32_t MakeFunctionLatch(nQXKORES100::tStatus& status);

    // floor(a / b + 0.5) * b
    static double RoundToMultiple(double a, double b);
    // b / floor(0.5 + b / a)
    static double DivideByRoundedRatio(double a, double b);
    // floor(x) for 0 <= x < 2^64; 0 below or for NaN, the largest value above.
    static uint64_t DoubleToU64(double x);

    // The PLL divider search: the (N, R) pair that puts f_DDS = P * R / N
    // into the DDS window with the cleanest spurs. Writes nothing while the
    // status holds an error, else zeros and then the winner (none when no
    // pair qualifies).
    static void SearchPllDividers(nQXKORES100::tStatus& status, double pllFrequency, int32_t prescalerSelector,
                                  double ddsClock, double windowMax, double windowMin, double exactWindowMax,
                                  double exactWindowMin, double pdMax, double pdMin, double nCentre, double nMax,
                                  double nMin, double rMax, double rMin, double resolutionBase,
                                  double harmonicLimit, double& ddsFrequency, double& pdFrequency, int32_t& n,
                                  int32_t& r, double& spurOffset, int32_t& spurScore);

    // The search's steps, public for tests.

    // The N values in search order: the range the PD limits allow, visited
    // outward from the centre, those the prescaler cannot divide left out.
    static std::vector<double> OrderPllNValues(double pllFrequency, double pdMax, double pdMin, double nCentre,
                                               double nMax, double nMin, double prescaler);
    // The pairs whose DDS frequency is an exact multiple inside the exact
    // window, then every pair inside the window (unscored).
    static std::vector<PllSearchCandidate> ListPllCandidates(double pllFrequency, const std::vector<double>& nOrder,
                                                             double ddsClock, double windowMax, double windowMin,
                                                             double exactWindowMax, double exactWindowMin,
                                                             double rMax, double rMin, double resolutionBase);
    static void ScorePllCandidate(PllSearchCandidate& candidate, double pllFrequency, double ddsClock,
                                  double spurLimit, double harmonicLimit);
    // out[2k] = a[k], out[2k+1] = b[k] for k below min(|a|, |b|), as far as
    // out reaches.
    static void InterleaveArrays(std::span<const double> a, std::span<const double> b, std::span<double> out);

private:
    iClockGenerationExpert* expert;  // not owned
};

}  // namespace tamsa::pxie220t
