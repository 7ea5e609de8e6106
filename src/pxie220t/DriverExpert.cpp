/*
 * Turns raw words from the register proxy into revision text, degrees, dates, a digest and hertz.
 * Both temperature queries share one chain, from raw reading to volts to thermistor ratio to table
 * interpolation, while the date and the digest depend on the order of their storage index lists.
 * Only the frequency measurement needs a sequence of steps: resolve the terminal, take the
 * privilege, open a session, calculate, reserve and program the route, then count. Each status
 * object lives just as long as its own call, so a failure surfaces before the result is used.
 */
#include "pxie220t/DriverExpert.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <iterator>
#include <optional>

#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/TerminalSpecifier.h"
#include "pxie220t/iExpertManager.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "pxie220t/iTerminalExpert.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/ThrowingStatus.h"
#include "support/mero/Route.h"
#include "support/mero/RouteAttributes.h"
#include "support/mero/Session.h"
#include <tamsa.h>

namespace tamsa::pxie220t {
namespace {

// The thermistor's resistance R(T) / R(25 °C) at T = 5 i - 40 °C.
constexpr double kThermistorRatios[] = {
    62.936, 42.679, 29.347, 20.445, 14.421, 10.291, 7.425,   5.414,   3.987,   2.964,   2.226,   1.689,
    1.294,  1.0,    0.7795, 0.6127, 0.4852, 0.3872, 0.3111,  0.2517,  0.2049,  0.1679,  0.1385,  0.1148,
    0.0957, 0.08021, 0.06766, 0.05735, 0.04884, 0.04177, 0.03588, 0.03094, 0.02679, 0.02328,
};
constexpr int kThermistorEntries = sizeof kThermistorRatios / sizeof kThermistorRatios[0];

// Storage indexes of the last external calibration.
constexpr uint8_t kCalibrationTemperatureIndex = 6;
// Century, year, month, day, hour, minute.
constexpr uint8_t kCalibrationDateIndexes[] = {12, 13, 11, 10, 14, 15};
// What the digest covers: the temperature, the date and five further words.
constexpr uint8_t kDigestIndexes[] = {6, 10, 11, 12, 13, 14, 15, 32, 33, 34, 35, 36};
// Leaves off the final padding sign, which carries no data: a 32-byte digest encodes with exactly
// one.
constexpr size_t kDigestLength = 43;

constexpr int kDriverRevisionMajor = 22;
constexpr int kDriverRevisionMinor = 8;
constexpr size_t kDriverRevisionSize = 10;
// An exact fit: a text such as "08/15/22 14:00" has 14 characters, plus the NUL. A longer format
// would be cut short by snprintf.
constexpr size_t kFirmwareRevisionSize = 15;

// The counter's tick is 10 ns; it counts at most 2^48 - 1 of them.
constexpr double kTickSeconds = 1e-8;
// About 32.6 days of counting. The value is below 2^53, so a double holds it exactly.
constexpr double kMaxTicks = 281474976710655.0;
constexpr uint32_t kMeasurementPrivilege = 3;
// The measurement's route lives in its own session, not beyond it.
constexpr uint32_t kMeasurementRouteLifetime = 0;

}  // namespace

DriverExpert::DriverExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* manager,
                           qxmeroapi::dynlib::MeroLibInterface* meroLib, const std::string& deviceName)
    : proxy(proxy), manager(manager), meroLib(meroLib), deviceName(deviceName) {}

DriverExpert::~DriverExpert() = default;

void DriverExpert::RevisionQuery(char* driverRevision, char* firmwareRevision) {
    // Both pointers are tested before either buffer is written.
    if (driverRevision == nullptr || firmwareRevision == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "RevisionQuery").raise();
    std::snprintf(driverRevision, kDriverRevisionSize, "%d.%d", kDriverRevisionMajor, kDriverRevisionMinor);
    // BCD bytes read correctly when printed as hex, but not in their stored order: 0x22081514
    // becomes "08/15/22 14:00", with the top byte printed third. The lambda ends the status's life
    // before the word is formatted.
    const uint32_t word = [&] {
        qxerr::ThrowingKoreStatus status;
        return proxy->getFirmwareRevision(status);
    }();
    // Month, day, year and hour of the firmware's build, packed as BCD bytes.
    std::snprintf(firmwareRevision, kFirmwareRevisionSize, "%02x/%02x/%02x %02x:00", (word >> 16) & 0xFFu,
                  (word >> 8) & 0xFFu, word >> 24, word & 0xFFu);
}

double DriverExpert::ReadCurrentTemperature() {
    const uint32_t raw = [&] {
        qxerr::ThrowingKoreStatus status;
        return proxy->getTemperatureRaw(status);
    }();
    return _convertRawTemperature(raw);
}

double DriverExpert::GetExtCalLastTemp() {
    // The reading taken at the calibration, on the same scale.
    const uint16_t raw = [&] {
        qxerr::ThrowingKoreStatus status;
        return proxy->readStorageWord(kCalibrationTemperatureIndex, status);
    }();
    return _convertRawTemperature(raw);
}

// Raw 230 is about 0.2246 V, a ratio of about 1.0007 and so about 24.99 °C. Raw 0 gives ratio 0,
// raw 5120 is exactly 5 V and gives infinity, and larger readings give negative ratios; the table
// lookup rejects all of these by throwing.
double DriverExpert::_convertRawTemperature(uint32_t raw) {
    const double volts = raw * 0.0009765625;
    const double ratio = (100.0 * volts) / (4.7 * (5.0 - volts));
    return _calculateTemperature(ratio);
}

double DriverExpert::_calculateTemperature(double ratio) {
    // A straight line between neighbouring entries, continuous at each
    // entry; NaN and ratios beyond both ends fit nowhere.
    for (int i = 0; i + 1 < kThermistorEntries; ++i) {
        const double above = kThermistorRatios[i];
        const double below = kThermistorRatios[i + 1];
        // The table falls as the temperature rises, so the entry at i is the upper bound. Both
        // ends are inclusive; a ratio equal to a shared entry is taken by the earlier interval,
        // with the same result.
        if (above >= ratio && ratio >= below) {
            const double colder = 5.0 * i - 40.0;
            const double warmer = 5.0 * i - 35.0;
            // The weight is measured from the warmer end. Ratio 2.5 lies between 2.964 (5 °C) and
            // 2.226 (10 °C), so the result is 10 - 5 * 0.274 / 0.738, about 8.14 °C.
            return warmer + ((ratio - below) / (above - below)) * (colder - warmer);
        }
    }
    TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "_calculateTemperature").raise();
}

// 0x47 gives 7 + 10 * 4 = 47. Only the lowest digit is masked, so 0x123 gives 3 + 10 * 18 = 183;
// callers should expect a plain decimal only from two-digit words.
int32_t DriverExpert::_bcdToDecimal(uint16_t word) { return (word & 0xF) + 10 * (word >> 4); }

void DriverExpert::getExtCalLastDateAndTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                            int32_t* minute) {
    if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "getExtCalLastDateAndTime").raise();
    uint16_t words[std::size(kCalibrationDateIndexes)] = {};
    {
        qxerr::ThrowingKoreStatus status;
        // The assignments below rely on word i answering index i of the list: 0x20 and 0x22 in the
        // first two words make the year 2022. No output is written until the whole read has
        // succeeded.
        proxy->readStorageWords(kCalibrationDateIndexes, words, std::size(words), status);
    }
    *year = 100 * _bcdToDecimal(words[0]) + _bcdToDecimal(words[1]);
    *month = _bcdToDecimal(words[2]);
    *day = _bcdToDecimal(words[3]);
    *hour = _bcdToDecimal(words[4]);
    *minute = _bcdToDecimal(words[5]);
}

std::string DriverExpert::GetCalibrationDigest() {
    uint16_t words[std::size(kDigestIndexes)] = {};
    {
        qxerr::ThrowingKoreStatus status;
        // The order of the index list is part of the digest: reordering or extending it changes
        // the result for the same calibration.
        proxy->readStorageWords(kDigestIndexes, words, std::size(words), status);
    }
    unsigned char bytes[2 * std::size(words)];
    for (size_t i = 0; i < std::size(words); ++i) {
        // The low byte goes first whatever the host's byte order, so 0x1234 is hashed as 34 12.
        bytes[2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes, sizeof bytes, digest);
    // 44 characters with one "=" of padding, and the NUL.
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(text), kDigestLength);
}

void DriverExpert::MeasureFrequency(const char* source, double* actualDuration, double* frequency,
                                    double* frequencyError, double duration) {
    if (source == nullptr || actualDuration == nullptr || frequency == nullptr || frequencyError == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "MeasureFrequency").raise();
    // A bare name only: a full reference, even of this module, is unknown.
    uint32_t terminalId = 0;
    if (!manager->getTerminalExpert()->GetTerminalIdFromName(source, terminalId))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "MeasureFrequency").raise();
    // Tested as the tick count it gives, in doubles; NaN fails the first test.
    if (!(duration > 0.0) || !(duration / kTickSeconds <= kMaxTicks))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "MeasureFrequency").raise();
    // The range test above keeps this cast defined. A fraction of a tick is dropped: 25 ns becomes
    // 2 ticks.
    const uint64_t ticks = static_cast<uint64_t>(duration / kTickSeconds);

    // Released last, after the route and its session are gone.
    withPrivileges(manager->getPrivilegeExpert(), {kMeasurementPrivilege}, [&] {
        // Declared before the route so that it is destroyed after it, also when a later step
        // throws.
        tamsa::mero::Session routeSession(meroLib);
        // Empty until the route id is known, yet declared out here so that the route outlives the
        // block holding the attributes.
        std::optional<tamsa::mero::Route> route;
        {
            tamsa::mero::RouteAttributes attributes(meroLib);
            attributes.setLifetime(kMeasurementRouteLifetime);
            // Both ends are qualified with this module's name, which is why the source has to be a
            // bare name.
            const TerminalSpecifier from(source, deviceName);
            const TerminalSpecifier to("FrequencyMeasurement", deviceName);
            const uint32_t routeId = [&] {
                qxerr::ThrowingStatus status;
                return meroLib->calculateRoute(routeSession.handle, from.fullName.c_str(), to.fullName.c_str(),
                                               attributes.handle, &status);
            }();
            route.emplace(meroLib, routeSession.handle, routeId);
        }
        {
            qxerr::ThrowingStatus status;
            meroLib->reserveRoute(routeSession.handle, route->routeId, &status);
        }
        {
            qxerr::ThrowingStatus status;
            meroLib->programRoute(routeSession.handle, route->routeId, &status);
        }
        uint64_t edges = 0;
        uint64_t elapsed = 0;
        {
            qxerr::ThrowingKoreStatus status;
            proxy->measureFrequency(terminalId, ticks, &edges, &elapsed, status);
        }
        // Edges without elapsed time give no rate, and the division below would yield infinity;
        // this throws before any output is written.
        if (edges != 0 && elapsed == 0)
            TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "MeasureFrequency").raise();
        // Nothing counted in no time is reported as zeros, where the formulas below would give
        // NaN. No edges over a real time needs no special case: frequency and error come out 0.
        if (edges == 0 && elapsed == 0) {
            *actualDuration = 0.0;
            *frequency = 0.0;
            *frequencyError = 0.0;
            // Leaves only the lambda, so the route, the session and the privilege are still
            // released.
            return;
        }
        // For example, 1000 edges in 100000 ticks are 0.001 s and 1 MHz; the error is 1000 /
        // (0.001 + 100), about 10 Hz.
        const double seconds = static_cast<double>(elapsed) * kTickSeconds;
        const double counted = static_cast<double>(edges);
        *actualDuration = seconds;
        *frequency = counted / seconds;
        // How much the result would change with one tick more of elapsed time.
        *frequencyError = counted / (seconds + seconds * seconds / kTickSeconds);
    });
}

uint16_t DriverExpert::GetAttribute1150600() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150600(status);
}

void DriverExpert::SetAttribute1150600(uint32_t value) {
    qxerr::ThrowingKoreStatus status;
    // The cast drops the upper half without an error: 0x12345 is sent as 0x2345.
    proxy->setAttribute1150600(static_cast<uint16_t>(value), status);
}

uint16_t DriverExpert::GetAttribute1150505Raw() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150505Raw(status);
}

void DriverExpert::SetAttribute1150505Raw(uint32_t value) {
    qxerr::ThrowingKoreStatus status;
    proxy->setAttribute1150505Raw(static_cast<uint16_t>(value), status);
}

uint16_t DriverExpert::GetAttribute1150306() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150306(status);
}

// This getter and the four after it return 32 bits, unlike the 16-bit ones above, and apply no
// scaling.
uint32_t DriverExpert::GetAttribute1150301() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150301(status);
}

uint32_t DriverExpert::GetAttribute1150302() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150302(status);
}

uint32_t DriverExpert::GetAttribute1150304() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150304(status);
}

uint32_t DriverExpert::GetAttribute1150303() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150303(status);
}

uint32_t DriverExpert::GetAttribute1150300() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150300(status);
}

}  // namespace tamsa::pxie220t
