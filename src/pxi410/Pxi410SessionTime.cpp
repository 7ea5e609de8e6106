// Board time, readings and revisions of the 410 session, and the GPS and
// IRIG-B values the service keeps for the board.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "pxi410/BoardTime.h"
#include "pxi410/Pxi410Session.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"

namespace tamsa {

namespace {

using SharedLock = std::shared_lock<pxi410::WriterPreferringSharedMutex>;

// Answers for the board's clock, temperature, calibration and revisions by asking the device, and
// for GPS and IRIG-B by reading values out of the service's JSON metadata. Methods with output
// pointers check them before they touch the device or the service, then convert the raw value (a
// 64-bit time, packed bytes or decimal text) into the caller's separate fields. Apart from
// revisionQuery, the methods hold sessionLock shared while they work. Failures leave as
// exceptions, except that an IRIG-B time stamp the service does not have reads as zeros.
constexpr int kDriverMajor = 22;
constexpr int kDriverMinor = 8;
// The caller's buffers must be at least this large: snprintf takes these sizes as its limits and
// cannot see the real ones. "22.8" uses 5 of the 10 bytes.
constexpr size_t kDriverRevisionSize = 10;
// The firmware text is 14 characters, as in "03/15/24 10:00", and its terminator makes exactly 15.
// A longer format needs a larger size here and in the callers' buffers.
constexpr size_t kFirmwareRevisionSize = 15;
// The manager's code for a value the service does not have.
constexpr int32_t kServiceValueNotFound = static_cast<int32_t>(0xBFFA8502u);

const char* const kMissingParameter = "Encountered missing parameter needed for task completion.";

// Stops at the first null and reports the function, not which output it was. Run before the first
// reading, it keeps a bad call from writing some of its outputs and then failing.
void requireOutputs(const char* func, std::initializer_list<const void*> outputs)
{
    for (const void* output : outputs) {
        if (output == nullptr) {
            TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
        }
    }
}

// strtod's rules: leading blanks, the longest number at the start; none,
// or out of range, is a standard-library failure.
double realFromText(const std::string& text) { return std::stod(text); }

// strtoull's rules in base 10, except that a negative number is out of
// range instead of wrapping to a huge time.
uint64_t uint64FromText(const std::string& text)
{
    // stoull accepts a minus sign and wraps: "-5" comes back as 2^64 - 5 with no error, so the
    // sign has to be looked for in the text itself.
    const uint64_t value = std::stoull(text, nullptr, 10);
    // Skips the same blanks stoull skips, so that in "  -5" the character examined is the sign at
    // index 2.
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    // "-0" passes, since its value is zero with or without the sign.
    if (value != 0 && first != std::string::npos && text[first] == '-') {
        throw std::out_of_range("negative time stamp");
    }
    return value;
}

}  // namespace

void Pxi410Session::getTime(ViUInt32* timeSeconds, ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds)
{
    SharedLock lock(sessionLock);
    requireOutputs("getTime", {timeSeconds, timeNanoseconds, timeFractionalNanoseconds});
    uint64_t time = 0;
    device->getTime(time);
    // All three fields come from one reading of the board, so seconds and nanoseconds belong to
    // the same instant.
    pxi410::splitBoardTime(time, timeSeconds, timeNanoseconds, timeFractionalNanoseconds, "getTime");
}

// Source 1 sets the time the caller gives, source 0 the host's clock; another value is refused
// before the service or the device is touched. The fractional nanoseconds are accepted but not
// used.
void Pxi410Session::setTime(ViInt32 timeSource, ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                            ViUInt16 /*timeFractionalNanoseconds*/)
{
    SharedLock lock(sessionLock);
    if (timeSource == 1) {
        device->setTime(pxi410::joinBoardTime(timeSeconds, timeNanoseconds));
        return;
    }
    if (timeSource != 0) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "setTime").raise();
    }
    // The host's clock, unless the service keeps it synchronised itself.
    static constexpr char key[] = "isHostTimeSynchronized";
    std::string json;
    manager->getTdmAttrJson(key, json);
    bool synchronized = false;
    getAttrFromJson(json, key, synchronized);
    // Returning here is success with the board's time left as it is; the caller is not told that
    // nothing was written.
    if (synchronized) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are widened to 64 bits before the multiplication. 2 s and 500 ns give 2000000500; a
    // 32-bit product would already overflow at 5 s.
    device->setTime(static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec));
}

void Pxi410Session::resetFrequency()
{
    SharedLock lock(sessionLock);
    device->resetFrequency();
}

void Pxi410Session::revisionQuery(ViChar* driverRevision, ViChar* firmwareRevision)
{
    requireOutputs("revisionQuery", {driverRevision, firmwareRevision});
    std::snprintf(driverRevision, kDriverRevisionSize, "%d.%d", kDriverMajor, kDriverMinor);
    const uint32_t word = device->getFirmwareRevision();
    // The word holds one field per byte, and %02x prints its hex digits unchanged. 0x24031510
    // gives "03/15/24 10:00": bits 16-23, then 8-15, then 24-31, then the lowest byte before the
    // fixed ":00".
    std::snprintf(firmwareRevision, kFirmwareRevisionSize, "%02x/%02x/%02x %02x:00", (word >> 16) & 0xFFu,
                  (word >> 8) & 0xFFu, (word >> 24) & 0xFFu, word & 0xFFu);
}

void Pxi410Session::readCurrentTemperature(ViReal64* temperature)
{
    SharedLock lock(sessionLock);
    requireOutputs("readCurrentTemperature", {temperature});
    device->readCurrentTemperature(*temperature);
}

void Pxi410Session::getExtCalLastTemp(ViReal64* temp)
{
    SharedLock lock(sessionLock);
    requireOutputs("getExtCalLastTemp", {temp});
    device->getExtCalLastTemp(*temp);
}

void Pxi410Session::getExtCalLastDateAndTime(ViInt32* year, ViInt32* month, ViInt32* day, ViInt32* hour,
                                             ViInt32* minute)
{
    // Unlike requireOutputs, this check puts the name of the first null output into the error,
    // which is why names and pointers are paired.
    const std::pair<const char*, const ViInt32*> outputs[] = {
        {"year", year}, {"month", month}, {"day", day}, {"hour", hour}, {"minute", minute}};
    for (const auto& [name, output] : outputs) {
        if (output == nullptr) {
            TAMSA_RAISE(tamsaerr_invParameter).add("message", kMissingParameter).add(name, "NULL").raise();
        }
    }
    SharedLock lock(sessionLock);
    // The driver's word counts seconds as signed: from 0x80000000 on, before 1970.
    const auto stamp = std::chrono::sys_seconds(
        std::chrono::seconds(static_cast<int32_t>(device->getExtCalTimestamp())));
    // floor rounds towards the past, so times before 1970 work too: -1 s gives midnight of
    // 1969-12-31 and a clock of 23:59. A cast that truncates would give day 0 and a negative time
    // of day.
    const auto midnight = std::chrono::floor<std::chrono::days>(stamp);
    const std::chrono::year_month_day date(midnight);
    // What is left after midnight is from 0 to 86399 s. A stamp of 90060 is 1970-01-02 with 3660 s
    // left, so 01:01; leftover seconds are not reported. The date and time are UTC.
    const std::chrono::hh_mm_ss<std::chrono::seconds> clock(stamp - midnight);
    *year = static_cast<int>(date.year());
    *month = static_cast<ViInt32>(static_cast<unsigned>(date.month()));
    *day = static_cast<ViInt32>(static_cast<unsigned>(date.day()));
    *hour = static_cast<ViInt32>(clock.hours().count());
    *minute = static_cast<ViInt32>(clock.minutes().count());
}

void Pxi410Session::getVelocity(ViReal64* eastVelocity, ViReal64* northVelocity, ViReal64* upVelocity)
{
    SharedLock lock(sessionLock);
    requireOutputs("getVelocity", {eastVelocity, northVelocity, upVelocity});
    std::string json;
    getTrMetadataJson(kInstanceGps, json);
    // The service keeps these values as text, so they are fetched as strings. All three are
    // fetched before the first output is written.
    std::string east, north, up;
    getAttrFromJson(json, "eastVelocity", east);
    getAttrFromJson(json, "northVelocity", north);
    getAttrFromJson(json, "upVelocity", up);
    *eastVelocity = realFromText(east);
    *northVelocity = realFromText(north);
    *upVelocity = realFromText(up);
}

void Pxi410Session::getLocation(ViReal64* latitude, ViReal64* longitude, ViReal64* altitude)
{
    SharedLock lock(sessionLock);
    requireOutputs("getLocation", {latitude, longitude, altitude});
    std::string json;
    getTrMetadataJson(kInstanceGps, json);
    const std::pair<const char*, ViReal64*> outputs[] = {
        {"latitude", latitude}, {"longitude", longitude}, {"altitude", altitude}};
    // Here fetching and converting alternate: when a later key fails, the outputs before it have
    // already been written.
    for (const auto& [key, output] : outputs) {
        std::string text;
        getAttrFromJson(json, key, text);
        *output = realFromText(text);
    }
}

void Pxi410Session::readLastGPSTimestamp(ViUInt32* timestampSeconds, ViUInt32* timestampNanoseconds,
                                         ViUInt16* timestampFractionalNanoseconds, ViUInt32* gpsSeconds,
                                         ViUInt32* gpsNanoseconds, ViUInt16* gpsFractionalNanoseconds)
{
    SharedLock lock(sessionLock);
    requireOutputs("readLastGPSTimestamp", {timestampSeconds, timestampNanoseconds, timestampFractionalNanoseconds,
                                            gpsSeconds, gpsNanoseconds, gpsFractionalNanoseconds});
    std::string json;
    getTrMetadataJson(kInstanceGps, json);
    std::string boardText, gpsText;
    getAttrFromJson(json, "last board timestamp read", boardText);
    getAttrFromJson(json, "last timestamp read", gpsText);
    // Both texts are converted before an output is written, so a malformed one raises with the
    // caller's six fields untouched.
    const uint64_t board = uint64FromText(boardText);
    const uint64_t gps = uint64FromText(gpsText);
    pxi410::convertToGWTime(board, timestampSeconds, timestampNanoseconds, timestampFractionalNanoseconds);
    pxi410::convertToGWTime(gps, gpsSeconds, gpsNanoseconds, gpsFractionalNanoseconds);
}

void Pxi410Session::readLastIRIGTimestamp(ViConstString terminal, ViUInt32* timestampSeconds,
                                          ViUInt32* timestampNanoseconds, ViUInt16* timestampFractionalNanoseconds,
                                          ViUInt32* irigbSeconds, ViUInt32* irigbNanoseconds,
                                          ViUInt16* irigbFractionalNanoseconds)
{
    static const char* const func = "readLastIRIGTimestamp";
    SharedLock lock(sessionLock);
    requireOutputs(func, {timestampSeconds, timestampNanoseconds, timestampFractionalNanoseconds, irigbSeconds,
                          irigbNanoseconds, irigbFractionalNanoseconds});
    // A bare "PFI0" counts as this device's, and the terminal part matches in either case. A null
    // name raises inside the call with tamsaerr_terminalInvalid, not with the error below.
    if (!isPfi0OfThisDevice(terminal)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    uint64_t board = 0;
    uint64_t irigb = 0;
    try {
        std::string json;
        getTrMetadataJson(kInstanceIrigB, json);
        // The IRIG-B instance keeps its stamps under other keys than the GPS one and they are read
        // straight into integers, with no text to convert.
        getAttrFromJson(json, "lastBoardTimestampRead", board);
        getAttrFromJson(json, "lastTimestampRead", irigb);
    } catch (const qxerr::ExceptionBase& e) {
        // No IRIG-B time stamp yet: both read as zero.
        const int32_t code = e.code();
        // Three codes mean that there is no stamp to read: attribute not found, metadata that is
        // not valid JSON, and value unknown to the service. Other codes are real failures and go
        // on to the caller.
        if (code != tamsaerr_trAttrNotFound && code != cJSONUtils::jsonErrorsInvalidJSON &&
            code != kServiceValueNotFound) {
            throw;
        }
        // The first read may have succeeded before the second failed. Clearing both keeps a real
        // board time from being paired with a zero IRIG-B time.
        board = 0;
        irigb = 0;
    }
    pxi410::convertToGWTime(board, timestampSeconds, timestampNanoseconds, timestampFractionalNanoseconds);
    pxi410::convertToGWTime(irigb, irigbSeconds, irigbNanoseconds, irigbFractionalNanoseconds);
}

}  // namespace tamsa
