/*
 * Calculates the clock-generation image for a frequency and decodes an image back to hertz.
 * Outputs below 4.6875 MHz are a DDS signal divided by a power of two, those up to the DDS maximum
 * come from the DDS with an optional even post-divider, and higher ones from a PLL that takes the
 * DDS as its reference. The chosen path fills the synthesis settings, from which the tuning word
 * and the PLL latches are built. Range complaints are only printed and the calculation goes on; a
 * fatal status makes the later steps return early.
 */
#include "pxie220t/ClockGenerationHelper.h"

#include <cmath>
#include <cstring>

#include "pxie220t/iClockGenerationExpert.h"
#include "support/qxsdbg.h"
#include "tamsa.h"

namespace tamsa::pxie220t {
namespace {

// The calculator's diagnostics show at the default threshold.
constexpr int32_t kDebugLevel = 4096;

constexpr double kDdsClock = 800000000.0;
constexpr double kDdsMin = 150000000.0;
constexpr double kDdsMax = 300000000.0;
constexpr double kReducedDdsMax = 250000000.0;
// The lowest DDS frequency over the largest post-divider: 150 MHz / 32 = 4.6875 MHz.
constexpr double kDdsPathMin = 4687500.0;
constexpr double kOutputMin = 1.0;
constexpr double kOutputMax = 2000000000.0;
constexpr double kPllMin = 1000000000.0;
constexpr double kPllMax = 2000000000.0;
constexpr double kPdMin = 1000000.0;
constexpr double kPdMax = 20000000.0;
constexpr double kTwoPow48 = 281474976710656.0;
constexpr double kTwoPowMinus48 = 0x1p-48;
constexpr double kTwoPow32 = 4294967296.0;
constexpr uint64_t kTuningWordMax = 0x1FFFFFFFFFFFFull;
constexpr uint32_t kFunctionLatch = 0x90812;

// Truncation to a signed 16-bit counter; the callers have range-checked x.
int16_t toCounter(double x) { return static_cast<int16_t>(static_cast<int32_t>(x)); }

}  // namespace

ClockGenerationImage stopClockGenerationImage() noexcept {
    ClockGenerationImage image;
    // Padding included: the image goes to the device byte for byte.
    std::memset(&image, 0, sizeof image);
    // Decoding may divide by this value, so the neutral setting is 1 and not 0.
    image.postDividerValue = 1;
    return image;
}

void clearImagePadding(ClockGenerationImage& image) noexcept {
    // The padding is addressed by its distance from the field before it. Adding, moving or
    // resizing a field of the image means revisiting these offsets, or live data is zeroed.
    auto* bytes = reinterpret_cast<unsigned char*>(&image);
    bytes[offsetof(ClockGenerationImage, postDividerValue) + 1] = 0;
    bytes[offsetof(ClockGenerationImage, postDividerValue) + 2] = 0;
    bytes[offsetof(ClockGenerationImage, fpgaPath) + 1] = 0;
}

ClockGenerationHelper::ClockGenerationHelper(iClockGenerationExpert* expert) : expert(expert) {}

// A status that turns fatal on the way still yields a partly filled image, so the caller must look
// at the status before using it.
ClockGenerationImage ClockGenerationHelper::CalculateClockGenerationImage(double frequency,
                                                                         nQXKORES100::tStatus& status) {
    ClockGenerationImage image = stopClockGenerationImage();
    if (status.isFatal()) return image;

    SynthesisSettings settings;
    SelectSynthesisPath(frequency, settings, status);
    image.ddsTuningWord = CalculateTuningWord(settings.ddsFrequency, kDdsClock, status);

    uint32_t functionLatch = 0;
    uint32_t rLatch = 0;
    uint32_t nLatch = 0;
    if (settings.pllUsed != 0) {
        CalculatePllLatches(settings.pllFrequency, settings.pdFrequency, settings.ddsFrequency, functionLatch,
                            rLatch, nLatch, status);
    } else if (settings.ddsFrequency >= 200000000.0) {
        // The PLL is unused on these paths; it is parked at 6 * f_DDS.
        functionLatch = MakeFunctionLatch(status);
        // N is 8 * 15 = 120, and 120 / 20 = 6: a DDS at 200 MHz parks the PLL at 1.2 GHz, one at
        // 300 MHz at 1.8 GHz.
        rLatch = MakeRLatch(20, status);
        nLatch = MakeNLatch(0, 15, status);
    } else if (settings.ddsFrequency >= kDdsMin) {
        // ... or at 8 * f_DDS, inside [1.2 GHz, 1.8 GHz] either way.
        functionLatch = MakeFunctionLatch(status);
        // 120 / 15 = 8: a DDS at 150 MHz gives 1.2 GHz, and one just below 200 MHz stays below 1.6
        // GHz.
        rLatch = MakeRLatch(15, status);
        nLatch = MakeNLatch(0, 15, status);
    }

    image.postDividerOn = settings.postDividerOn;
    image.postDividerValue = settings.postDividerValue;
    image.fpgaDivider = settings.fpgaDivider;
    image.pllUsed = settings.pllUsed;
    image.pllHalved = settings.pllHalved;
    image.fpgaPath = settings.fpgaPath;
    image.pllFunctionLatch = functionLatch;
    image.pllRLatch = rLatch;
    image.pllNLatch = nLatch;
    return image;
}

uint32_t ClockGenerationHelper::CalculateImagePathSelect(const ClockGenerationImage& image,
                                                         nQXKORES100::tStatus& status) {
    return CalculatePathSelect(image, status);
}

double ClockGenerationHelper::DecodeImageFrequency(const ClockGenerationImage& image,
                                                   nQXKORES100::tStatus& status) {
    return DecodeOutputFrequency(image, status);
}

// The order of the tests settles the borders: 4687500 Hz itself already belongs to the DDS path,
// and the DDS maximum itself still does.
void ClockGenerationHelper::SelectSynthesisPath(double frequency, SynthesisSettings& settings,
                                                nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    if (!(frequency >= kOutputMin && frequency <= kOutputMax)) {
        QXSDBG_PRINT(kDebugLevel, "passed frequency cannot be generated");
    }
    if (frequency < kDdsPathMin) {
        ConfigureFpgaPath(frequency, settings, status);
        settings.fpgaPath = 1;
        return;
    }

    const uint32_t reduced = _IsReducedDdsRange(status);
    // A missing expert yields 0 with a fatal status, and that 0 must not be read as the full
    // range.
    if (status.isFatal()) return;
    // The flag moves outputs above 250 MHz and up to 300 MHz to the PLL. 260 MHz then becomes a
    // 1.04 GHz PLL, halved and post-divided by 2.
    const double ddsMaximum = (reduced & 0xFFFF) != 0 ? kReducedDdsMax : kDdsMax;
    if (frequency <= ddsMaximum) {
        ConfigureDdsPath(frequency, settings, status);
        // ConfigureDdsPath sets only the DDS frequency and the post-divider; the remaining
        // settings are filled in here.
        settings.pllFrequency = 0;
        settings.pdFrequency = 0;
        settings.fpgaDivider = 0;
        settings.pllUsed = 0;
        settings.pllHalved = 0;
        settings.fpgaPath = 0;
        return;
    }
    ConfigurePllPath(frequency, settings, status);
    settings.fpgaDivider = 0;
    settings.pllUsed = 1;
    settings.fpgaPath = 0;
}

// Takes the smallest power of two that lifts the frequency into the DDS path, and lets that path
// make the scaled frequency. For 1 Hz, 2^22 is still too small and 2^23 gives 8388608 Hz, which
// the DDS makes as 268435456 Hz over a post-divider of 32.
void ClockGenerationHelper::ConfigureFpgaPath(double frequency, SynthesisSettings& settings,
                                              nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    if (!(frequency >= kOutputMin && frequency <= kDdsPathMin)) {
        QXSDBG_PRINT(kDebugLevel, "passed frequency cannot be generated in fpga");
    }
    // These values stay if no divider fits, as for a frequency below about 0.28 Hz, where even
    // 2^24 does not reach 4.6875 MHz.
    settings.ddsFrequency = 0;
    settings.pllFrequency = 0;
    settings.pdFrequency = 0;
    settings.postDividerValue = 1;
    settings.fpgaDivider = 0;
    settings.pllUsed = 0;
    settings.pllHalved = 0;
    settings.postDividerOn = 0;

    for (uint32_t i = 1; i <= 24; ++i) {
        const uint32_t divider = uint32_t{1} << i;
        const double scaled = static_cast<double>(divider) * frequency;
        if (scaled >= kDdsPathMin && scaled <= kDdsMax) {
            ConfigureDdsPath(scaled, settings, status);
            settings.fpgaDivider = divider;
            return;
        }
    }
}

void ClockGenerationHelper::ConfigureDdsPath(double frequency, SynthesisSettings& settings,
                                             nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    settings.ddsFrequency = 0;
    settings.postDividerOn = 0;
    settings.postDividerValue = 1;
    if (!(frequency >= kDdsPathMin && frequency <= kDdsMax)) {
        QXSDBG_PRINT(kDebugLevel, "passed frequency cannot be generated in dds");
    }
    if (frequency >= kDdsMin && frequency <= kDdsMax) {
        settings.ddsFrequency = QuantizeDdsFrequency(frequency, status);
        return;
    }
    // The largest even ratio that keeps the DDS in its range; the bounds are
    // the device's integer ones.
    for (uint32_t n = 32; n >= 2; n -= 2) {
        // 10 MHz fails at n = 32, whose upper bound is 9375000, and fits at 30, whose bound is
        // exactly 10000000, so the DDS runs at 300 MHz. Neighbouring ranges overlap, so a
        // frequency in the fraction cut off an upper bound is caught by the next ratio.
        const uint32_t upper = 300000000u / n;
        const uint32_t lower = 150000000u / n;
        if (frequency <= static_cast<double>(upper) && frequency >= static_cast<double>(lower)) {
            settings.ddsFrequency = QuantizeDdsFrequency(frequency * static_cast<double>(n), status);
            settings.postDividerOn = 1;
            settings.postDividerValue = static_cast<uint8_t>(n);
            return;
        }
    }
}

void ClockGenerationHelper::ConfigurePllPath(double frequency, SynthesisSettings& settings,
                                             nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    settings.pllFrequency = 0;
    settings.pdFrequency = 0;
    settings.ddsFrequency = 0;
    settings.pllHalved = 0;
    settings.postDividerOn = 0;
    settings.postDividerValue = 1;
    if (!(frequency <= kPllMax)) QXSDBG_PRINT(kDebugLevel, "passed frequency cannot be generated in pll");

    // The PLL at P, its output halved or not, then the post-divider.
    const auto solve = [&](double pll, uint8_t halved, uint8_t postDivider) {
        // The same search runs here and in SolvePllDdsAndPd below, both times for the requested
        // pll. The stored PLL frequency is therefore a multiple of the stored PD frequency, which
        // the counters in CalculatePllLatches rely on.
        settings.pllFrequency = SolvePllFrequency(pll, status);
        settings.pllHalved = halved;
        settings.postDividerOn = postDivider > 1 ? 1 : 0;
        settings.postDividerValue = postDivider;
        SolvePllDdsAndPd(pll, settings.pdFrequency, settings.ddsFrequency, status);
    };
    // 1 GHz itself is excluded: it falls through to the last line and is made as 2 GHz halved.
    if (frequency > kPllMin && frequency <= kPllMax) {
        solve(frequency, 0, 1);
        return;
    }
    for (uint32_t n = 64; n >= 4; n -= 4) {
        // 400 MHz matches n = 4: the PLL runs at 1.6 GHz, is halved to 800 MHz and post-divided by
        // 2. SelectSynthesisPath sends only frequencies above 250 MHz here, and for those no
        // larger n fits.
        const uint32_t upper = 2000000000u / n;
        const uint32_t lower = 1000000000u / n;
        if (frequency <= static_cast<double>(upper) && frequency >= static_cast<double>(lower)) {
            // P / 2 / (n / 2) = f
            solve(static_cast<double>(n) * frequency, 1, static_cast<uint8_t>(n / 2));
            return;
        }
    }
    if (frequency >= 500000000.0 && frequency <= kPllMin) solve(2.0 * frequency, 1, 1);
}

void ClockGenerationHelper::SolvePll(double pllFrequency, double& pdFrequency, double& ddsFrequency,
                                     nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    if (!(pllFrequency >= kPllMin && pllFrequency <= kPllMax)) {
        QXSDBG_PRINT(kDebugLevel, "Given invalid PLL frequency");
    }
    double dds = 0;
    double pd = 0;
    // The counters and spur figures of the search are dropped; CalculatePllLatches derives the
    // counters again from the frequencies, after the DDS has been quantised.
    int32_t n = 0;
    int32_t r = 0;
    double spurOffset = 0;
    int32_t spurScore = 0;
    SearchPllDividers(status, pllFrequency, 1, kDdsClock, 300000000.0, 200000000.0, 300000000.0, 200000000.0,
                      kPdMax, kPdMin, 141, 200, 100, 30, 10, 1000000.0, 200, dds, pd, n, r, spurOffset, spurScore);
    if (pd == 0) QXSDBG_PRINT(kDebugLevel, "Unable to set PD frequency");
    if (dds == 0) QXSDBG_PRINT(kDebugLevel, "Unable to set DDS frequency");
    if (!(dds <= kDdsMax)) QXSDBG_PRINT(kDebugLevel, "Computed invalid DDS frequency");
    if (!(dds >= kDdsMin)) QXSDBG_PRINT(kDebugLevel, "Computed invalid DDS frequency");
    if (!(pd <= kPdMax)) QXSDBG_PRINT(kDebugLevel, "Computed invalid PD frequency");
    if (!(pd >= kPdMin)) QXSDBG_PRINT(kDebugLevel, "Computed invalid PD frequency");
    pdFrequency = pd;
    ddsFrequency = dds;
}

void ClockGenerationHelper::SolvePllDdsAndPd(double pllFrequency, double& pdFrequency, double& ddsFrequency,
                                             nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    double pd = 0;
    double dds = 0;
    SolvePll(pllFrequency, pd, dds, status);
    // The DDS moves in steps of 800 MHz / 2^48, about 2.8 microhertz. The PD must be derived from
    // the frequency it really makes, not from the one the search asked for.
    const double quantised = QuantizeDdsFrequency(dds, status);
    // The PD runs at the quantised DDS frequency over the counter R.
    pdFrequency = DivideByRoundedRatio(pd, quantised);
    ddsFrequency = quantised;
}

// Gives the PLL frequency that is really reached, the multiple of the PD frequency nearest to the
// request.
double ClockGenerationHelper::SolvePllFrequency(double pllFrequency, nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    double pd = 0;
    double dds = 0;
    SolvePllDdsAndPd(pllFrequency, pd, dds, status);
    return RoundToMultiple(pllFrequency, pd);
}

// Derives R = DDS / PD and N = PLL / PD, and splits N into 8 * B + A. With a DDS of 200 MHz, a PD
// of 10 MHz and a PLL of 1.25 GHz, R is 20, N is 125, B is 15 and A is 5.
void ClockGenerationHelper::CalculatePllLatches(double pllFrequency, double pdFrequency, double ddsFrequency,
                                                uint32_t& functionLatch, uint32_t& rLatch, uint32_t& nLatch,
                                                nQXKORES100::tStatus& status) {
    if (status.isFatal()) return;
    if (!(pllFrequency >= kPllMin && pllFrequency <= kPllMax)) {
        QXSDBG_PRINT(kDebugLevel, "Provided invalid PLL frequency");
    }
    if (!(ddsFrequency >= kDdsMin && ddsFrequency <= kDdsMax)) {
        QXSDBG_PRINT(kDebugLevel, "Provided invalid DDS frequency");
    }
    if (!(pdFrequency >= kPdMin && pdFrequency <= kPdMax)) {
        QXSDBG_PRINT(kDebugLevel, "Provided invalid PD frequency");
    }
    if (functionLatch != 0) QXSDBG_PRINT(kDebugLevel, "a_rFRegisterValue should not be set yet");
    if (rLatch != 0) QXSDBG_PRINT(kDebugLevel, "a_rRRegisterValue should not be set yet");
    if (nLatch != 0) QXSDBG_PRINT(kDebugLevel, "a_rNRegisterValue should not be set yet");

    // A NaN counter (f_PD 0, an empty search) counts as out of range: it
    // must not reach the integer conversion below.
    const double r = ddsFrequency / pdFrequency;
    if (!(r >= 1 && r <= 16383)) {
        QXKORE_SET_STATUS(&status, tamsaerr_internalSoftware);
        return;
    }
    const double n = pllFrequency / pdFrequency;
    const double b = std::floor(n * 0.125);
    const double a = n - 8 * b;
    if (!(a >= -32 && a <= 31)) {
        QXKORE_SET_STATUS(&status, tamsaerr_internalSoftware);
        return;
    }
    if (!(b >= 3 && b <= 8191)) {
        QXKORE_SET_STATUS(&status, tamsaerr_internalSoftware);
        return;
    }
    // Rounding may lift A to 8 without changing the total: N = 103.9999999 gives B = 12 and A =
    // 7.9999999, and 8 * 12 + 8 is still 104.
    const int16_t aCounter = toCounter(a + 0.5);
    const int16_t bCounter = toCounter(b + 0.5);
    // A prescaler of this kind counts A within the B count, so A must not be larger. N = 31 would
    // need B = 3 and A = 7 and is refused.
    if (aCounter > bCounter) {
        QXKORE_SET_STATUS(&status, tamsaerr_internalSoftware);
        return;
    }
    // Reached only when each counter is in range; on the error returns above the latches keep the
    // 0 the caller put in.
    nLatch = MakeNLatch(aCounter, bCounter, status);
    rLatch = MakeRLatch(toCounter(r + 0.5), status);
    functionLatch = MakeFunctionLatch(status);
}

// The word is the fraction of the DDS clock in units of 2^-48, cut off and not rounded: 200 MHz /
// 800 MHz = 0.25 gives 2^46.
uint64_t ClockGenerationHelper::CalculateTuningWord(double frequency, double ddsClock,
                                                    nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    if (!(frequency <= kDdsMax)) QXSDBG_PRINT(kDebugLevel, "Provided invalid DDS frequency");
    if (!(frequency >= kDdsMin)) QXSDBG_PRINT(kDebugLevel, "Provided invalid DDS frequency");
    if (ddsClock != kDdsClock) QXSDBG_PRINT(kDebugLevel, "Provided invalid DDS Clock frequency");
    const uint64_t word = DoubleToU64(frequency / ddsClock * kTwoPow48);
    if (word > kTuningWordMax) QXSDBG_PRINT(kDebugLevel, "Could not calculate valid tuning word");
    return word;
}

double ClockGenerationHelper::TuningWordToHz(uint64_t tuningWord, double ddsClock, nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    if (ddsClock != kDdsClock) QXSDBG_PRINT(kDebugLevel, "Provided invalid DDS Clock frequency");
    // Each 32-bit half fits a double exactly, and so does their sum for a word below 2^53. For
    // 2^46 the high half is 2^14 and the result 0.25 * 800 MHz.
    const double low = static_cast<double>(tuningWord & 0xFFFFFFFFu);
    const double high = static_cast<double>(tuningWord >> 32);
    return (low + kTwoPow32 * high) * kTwoPowMinus48 * ddsClock;
}

// Goes to the tuning word and back, so later steps work with a frequency the word can express.
double ClockGenerationHelper::QuantizeDdsFrequency(double frequency, nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    return TuningWordToHz(CalculateTuningWord(frequency, kDdsClock, status), kDdsClock, status);
}

double ClockGenerationHelper::DecodeOutputFrequency(const ClockGenerationImage& image,
                                                    nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    double x = TuningWordToHz(image.ddsTuningWord, kDdsClock, status);
    if (image.pllUsed != 0) {
        // Undoes MakeRLatch: the shift drops the two low bits, and the 16-bit cast drops the fixed
        // bit 20, now at bit 18. 0x100050 gives 20.
        const int16_t r = static_cast<int16_t>(static_cast<uint16_t>(image.pllRLatch >> 2));
        const int16_t b = static_cast<int16_t>(static_cast<uint16_t>(image.pllNLatch >> 8));
        // CalculatePllLatches produces an A from 0 to 8, which comes back unchanged from the six
        // bits.
        const int32_t n = 8 * int32_t{b} + static_cast<int32_t>((image.pllNLatch >> 2) & 0x3F);
        x = x / static_cast<double>(r) * static_cast<double>(n);
        // The undivided PLL output bypasses both dividers.
        if (image.pllHalved == 0) return x;
        x = x * 0.5;
    }
    // The latches of a parked PLL play no part here, because pllUsed is 0 for it.
    if (image.postDividerOn != 0) x = x / static_cast<double>(image.postDividerValue);
    if (image.fpgaPath != 0) x = x / static_cast<double>(image.fpgaDivider);
    return x;
}

// Picks the path code from the image alone. The first match wins: an undivided PLL gives 1 at any
// frequency, then the FPGA path gives 8, and only the rest is split by output frequency, with 50
// MHz itself still giving 4.
uint32_t ClockGenerationHelper::CalculatePathSelect(const ClockGenerationImage& image,
                                                    nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    const double output = DecodeOutputFrequency(image, status);
    if (image.pllUsed != 0 && image.pllHalved == 0) return 1;
    if (image.fpgaPath != 0) return 8;
    if (output <= 50000000.0) return 4;
    return 2;
}

// The flag comes from the expert on each call. When that is a ClockGenerationExpert, a failed
// device read arrives as an exception and not in this status.
uint32_t ClockGenerationHelper::_IsReducedDdsRange(nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    if (expert == nullptr) {
        QXKORE_SET_STATUS(&status, tamsaerr_internalSoftware);
        return 0;
    }
    return expert->GetReducedDdsRange();
}

// R starts at bit 2 and bit 20 is always set: R = 20 gives 0x50 | 0x100000 = 0x100050.
uint32_t ClockGenerationHelper::MakeRLatch(int16_t r, nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    return (uint32_t{static_cast<uint16_t>(r)} << 2) | 0x100000u;
}

// A = 5 and B = 15 give 0xF00 | 0x14 | 1 = 0xF15. The casts to 16 bits keep the sign of a negative
// counter out of the upper bits.
uint32_t ClockGenerationHelper::MakeNLatch(int16_t a, int16_t b, nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    // A is a 6-bit field in bits 2-7; B starts at bit 8.
    return (uint32_t{static_cast<uint16_t>(b)} << 8) | ((uint32_t{static_cast<uint16_t>(a)} & 0x3Fu) << 2) | 1u;
}

uint32_t ClockGenerationHelper::MakeFunctionLatch(nQXKORES100::tStatus& status) {
    if (status.isFatal()) return 0;
    return kFunctionLatch;
}

// A tie goes up: 25 in steps of 10 gives 30.
double ClockGenerationHelper::RoundToMultiple(double a, double b) { return std::floor(a / b + 0.5) * b; }

// Finds the value nearest to a by a whole ratio of b: for a = 9.9 MHz and b = 200 MHz the ratio
// 20.2 rounds to 20 and the result is 10 MHz. A ratio below 0.5 rounds to 0 and gives no finite
// result.
double ClockGenerationHelper::DivideByRoundedRatio(double a, double b) { return b / std::floor(0.5 + b / a); }

// Converts with saturation, since casting a double outside the integer's range is undefined:
// negative values and NaN give 0, values from 2^64 up give the maximum. The fraction is dropped,
// so 2^32 + 5.5 becomes 0x100000005.
uint64_t ClockGenerationHelper::DoubleToU64(double x) {
    if (!(x >= 0)) return 0;
    if (!(x < kTwoPow32 * kTwoPow32)) return UINT64_MAX;
    // Both halves are below 2^32, so their conversions are exact.
    const double high = std::floor(x * 0x1p-32);
    const double low = std::fmod(std::floor(x), kTwoPow32);
    return (static_cast<uint64_t>(high) << 32) | static_cast<uint64_t>(low);
}

}  // namespace tamsa::pxie220t
