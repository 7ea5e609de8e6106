// Frequency measurement of the 410 session on the board's trigger time
// stamping: stamps of the signal's edges until they span the requested
// duration, then the frequency and an error estimate from the span.
#include <cmath>
#include <exception>

#include "pxi410/BoardTime.h"
#include "pxi410/Pxi410Attributes.h"
#include "pxi410/Pxi410Session.h"
#include "support/Raise.h"

namespace tamsa {

namespace {

// The edge code for time stamping, and the wait for each stamp.
constexpr ViInt32 kMeasuredEdge = 0;
constexpr double kStampTimeout = 5.0;
constexpr double kNanosPerSecond = 1000000000.0;
// The stamps count seconds in 32 bits: no two of them lie 2^32 s apart.
constexpr double kLongestSpan = 4294967296.0;

}  // namespace

void Pxi410Session::measureFrequency(ViConstString srcTerminal, ViReal64 duration, ViReal64* actualDuration,
                                     ViReal64* frequency, ViReal64* error)
{
    measureFrequencyEx(srcTerminal, duration, 1, actualDuration, frequency, error);
}

void Pxi410Session::measureFrequencyEx(ViConstString srcTerminal, ViReal64 duration, ViUInt32 decimationCount,
                                       ViReal64* actualDuration, ViReal64* frequency, ViReal64* frequencyError)
{
    if (srcTerminal == nullptr) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("func", "measureFrequencyEx").raise();
    }
    if (frequency == nullptr || frequencyError == nullptr || actualDuration == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "measureFrequencyEx").raise();
    }
    *frequencyError = 0;
    *frequency = 0;
    *actualDuration = 0;
    // A span the stamps can never reach would keep the measurement
    // reading for ever. Zero, negative and NaN measure nothing instead.
    if (std::isinf(duration) || duration >= kLongestSpan) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "measureFrequencyEx").raise();
    }
    // The outputs take the results only once all of them are known, so
    // that a failure at any step leaves the zeros.
    double span = 0;
    uint64_t count = 0;
    measureFrequencyAlgorithm(srcTerminal, decimationCount, span, count, duration);
    double measured = 0;
    double error = 0;
    computeFrequency(count, measured, span);
    computeFrequencyError(count, error, span);
    *actualDuration = span;
    *frequency = measured;
    *frequencyError = error;
}

void Pxi410Session::measureFrequencyAlgorithm(ViConstString srcTerminal, ViUInt32 decimationCount,
                                              double& actualDuration, uint64_t& count, double duration)
{
    // Its failure passes on; nothing was enabled to disable.
    enableTimeStampTriggerWithDecimation(srcTerminal, kMeasuredEdge, decimationCount);
    double span = 0.0;
    uint64_t intervals = 0;
    // Zero, negative and not a number alike: nothing to measure.
    if (duration > 0) {
        try {
            uint64_t n = 0;
            uint64_t previous = 0;
            uint64_t reference = 0;
            for (;;) {
                ViUInt32 seconds = 0, nanoseconds = 0, read = 0;
                ViUInt16 fraction = 0;
                ViInt32 edge = 0;
                readMultipleTriggerTimeStamp(srcTerminal, 1, kStampTimeout, &seconds, &nanoseconds, &fraction, &edge,
                                             &read);
                n += read;
                const uint64_t t = pxi410::joinBoardTime(seconds, nanoseconds);
                if (t <= previous) {
                    TAMSA_RAISE(tamsaerr_timeSnapped).add("func", "measureFrequencyAlgorithm").raise();
                }
                // The first stamp starts, the second is the reference.
                if (n <= 2) {
                    reference = t;
                } else {
                    span = static_cast<double>(t - reference) / kNanosPerSecond;
                }
                if (!(duration > span)) {
                    break;
                }
                previous = t;
            }
            intervals = (n - 2) * decimationCount;
        } catch (...) {
            // Time stamping ends on every path past the enabling; should
            // the disabling fail too, its failure is the one that passes.
            disableTimeStampTrigger(srcTerminal);
            throw;
        }
    }
    disableTimeStampTrigger(srcTerminal);
    actualDuration = span;
    count = intervals;
}

void Pxi410Session::computeFrequency(uint64_t count, double& frequency, double actualDuration)
{
    frequency = count != 0 && actualDuration > 0 ? 1.0 / (actualDuration / static_cast<double>(count)) : 0.0;
}

void Pxi410Session::computeFrequencyError(uint64_t count, double& frequencyError, double actualDuration)
{
    frequencyError = 0;
    if (!(actualDuration > 0)) {
        return;
    }
    ViInt32 resolution = 0;
    // As read by a caller, for the instance the attribute has without one.
    const ViAttr id = TAMSA_ATTR_TIMESTAMP_RESOLUTION;
    getAttributeViInt32(getTimeReferenceForAttribute("", id).c_str(), id, &resolution);
    const double r = resolution;
    // Resolution ticks in the span.
    const double c = (kNanosPerSecond / r) * actualDuration;
    // A span of one tick or less has no shorter span to compare with.
    const double ticks = c * c - c;
    if (!(ticks > 0)) {
        return;
    }
    frequencyError = (static_cast<double>(count) * kNanosPerSecond) / (ticks * r);
}

}  // namespace tamsa
