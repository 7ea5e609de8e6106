#pragma once

// What the 220T module answers about itself, and its frequency counter:
// driver and firmware revisions, the board temperature now and at the last
// external calibration, the date and time of that calibration, a digest of
// the calibration data, a set of plain device words and flags, and the
// frequency of a signal on one of the module's terminals, which is routed
// to the counter through the route-management library for the length of
// the measurement.
//
// Everything is read from the device through the register proxy; nothing
// is cached. The expert keeps no lock: the session serialises its calls
// (all but the revision query).

#include <cstdint>
#include <string>

#include "support/mero/MeroLibInterface.h"

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa::pxie220t {

class iExpertManager;

class DriverExpert {
public:
    // proxy, manager and meroLib are not owned and outlive the expert;
    // deviceName is the module's alias, the device part of the references
    // a measurement routes.
    DriverExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* manager,
                 qxmeroapi::dynlib::MeroLibInterface* meroLib, const std::string& deviceName);
    DriverExpert(const DriverExpert&) = delete;
    DriverExpert& operator=(const DriverExpert&) = delete;
    virtual ~DriverExpert();

    // driverRevision: at least 10 bytes, firmwareRevision at least 15. The
    // driver revision is written before the device is asked, so a failed
    // call leaves it filled and the firmware buffer untouched.
    void RevisionQuery(char* driverRevision, char* firmwareRevision);
    // Degrees Celsius.
    double ReadCurrentTemperature();
    double GetExtCalLastTemp();
    void getExtCalLastDateAndTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute);
    // The first 43 characters of the base64 SHA-256 digest of the
    // calibration words.
    std::string GetCalibrationDigest();
    // source: a bare catalogue name; duration in seconds, above 0 and at
    // most 2^48 - 1 ticks of 10 ns. Holds privilege 3 and a private route
    // session for the whole measurement; the outputs are written only when
    // it succeeds.
    void MeasureFrequency(const char* source, double* actualDuration, double* frequency, double* frequencyError,
                          double duration);

    // One remote call each, no privilege; the setters send the low 16 bits.
    uint16_t GetAttribute1150600();
    void SetAttribute1150600(uint32_t value);
    uint16_t GetAttribute1150505Raw();
    void SetAttribute1150505Raw(uint32_t value);
    uint16_t GetAttribute1150306();
    uint32_t GetAttribute1150301();
    uint32_t GetAttribute1150302();
    uint32_t GetAttribute1150304();
    uint32_t GetAttribute1150303();
    uint32_t GetAttribute1150300();

    // A raw thermistor reading (1/1024 V) in degrees Celsius.
    static double _convertRawTemperature(uint32_t raw);
    // A thermistor ratio R(T) / R(25 °C) in degrees Celsius, interpolated in
    // the thermistor's table; a ratio outside it throws
    // tamsaerr_internalSoftware.
    static double _calculateTemperature(double ratio);
    // Two BCD digits (higher digits are carried as they are).
    static int32_t _bcdToDecimal(uint16_t word);

private:
    tamsa220::iInterfaceProxy_tamsa* proxy;
    iExpertManager* manager;
    qxmeroapi::dynlib::MeroLibInterface* meroLib;
    std::string deviceName;
};

}  // namespace tamsa::pxie220t
