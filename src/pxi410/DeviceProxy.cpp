/*
 * Turns each board operation into one ioctl on the descriptor that the constructor opened,
 * converting units on this side of the call. A negative ioctl result becomes an exception carrying
 * the operation's name. Results that need converting are received into a local first, so a failed
 * request throws before the caller's variable is written.
 */
#include "pxi410/DeviceProxy.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "pxi410/DriverProtocol.h"
#include "pxi410/translateErrno.h"
#include "support/Raise.h"
#include "tamsa.h"

namespace tamsa::pxi410 {

namespace {

constexpr double kNanovoltsPerVolt = 1000000000.0;
// 2^64: the first nanovolt count that does not fit the driver's datum.
constexpr double kNanovoltLimit = 18446744073709551616.0;

}  // namespace

DeviceProxy::DeviceProxy(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC))
{
    if (fd < 0) {
        // Throwing from the constructor means the destructor does not run, so close() is not
        // reached with a negative descriptor.
        TAMSA_PXI410_RAISE_ERRNO("DeviceProxy");
    }
}

DeviceProxy::~DeviceProxy() { ::close(fd); }

void DeviceProxy::send(unsigned long number, void* datum, const char* func) const
{
    // Just a negative return counts as failure; a zero or positive result is dropped.
    if (::ioctl(fd, number, datum) < 0) {
        TAMSA_PXI410_RAISE_ERRNO(func);
    }
}

void DeviceProxy::send(unsigned long number, const char* func) const
{
    if (::ioctl(fd, number) < 0) {
        TAMSA_PXI410_RAISE_ERRNO(func);
    }
}

void DeviceProxy::reset() { send(request::reset, "reset"); }

void DeviceProxy::resetFrequency() { send(request::resetFrequency, "resetFrequency"); }

void DeviceProxy::getTime(uint64_t& time) { send(request::getTime, &time, "getTime"); }

void DeviceProxy::setTime(uint64_t time) { send(request::setTime, &time, "setTime"); }

void DeviceProxy::readCurrentTemperature(double& temperature)
{
    const uint32_t raw = receive<uint32_t>(request::readCurrentTemperature, "readCurrentTemperature");
    // Multiplying by a double first keeps the division out of integer arithmetic. A raw 616 gives
    // about 297.94 kelvin, hence 24.79 degrees Celsius.
    temperature = raw * 503.975 / 1042.0 - 273.15;
}

void DeviceProxy::setPtpdState(int32_t state) { send(request::setPtpdState, &state, "setPtpdState"); }

void DeviceProxy::setGpsState(int32_t state) { send(request::setGpsState, &state, "setGpsState"); }

uint32_t DeviceProxy::getPtpdState()
{
    return receive<uint32_t>(request::getPtpdState, "getPtpdState");
}

uint32_t DeviceProxy::getExtCalTimestamp()
{
    return receive<uint32_t>(request::getExtCalTimestamp, "getExtCalTimestamp");
}

void DeviceProxy::getExtCalLastTemp(double& temperature)
{
    // The datum is received as a float and widened afterwards; a double handed over directly would
    // be filled only in part.
    temperature = receive<float>(request::getExtCalLastTemp, "getExtCalLastTemp");
}

uint32_t DeviceProxy::getFirmwareRevision()
{
    FirmwareRevisionInfo info{};
    send(request::getFirmwareRevision, &info, "getFirmwareRevision");
    uint32_t word;
    // Copied bytewise because the word sits inside a byte array, where a cast pointer could break
    // alignment and aliasing rules.
    memcpy(&word, info.bytes + FirmwareRevisionInfo::kRevisionWordOffset, sizeof word);
    return word;
}

double DeviceProxy::getOscillatorVoltage()
{
    const uint64_t nanovolts = receive<uint64_t>(request::getOscillatorVoltage, "getOscillatorVoltage");
    return static_cast<double>(nanovolts) / kNanovoltsPerVolt;
}

void DeviceProxy::setOscillatorVoltage(double volts)
{
    const double product = volts * kNanovoltsPerVolt;
    // Written so that not-a-number fails too; only these convert defined.
    if (!(volts >= 0.0 && product < kNanovoltLimit)) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "setOscillatorVoltage").raise();
    }
    // The conversion truncates: 1.5 V sends 1500000000, and anything below one nanovolt sends 0.
    uint64_t nanovolts = static_cast<uint64_t>(product);
    send(request::setOscillatorVoltage, &nanovolts, "setOscillatorVoltage");
}

uint8_t DeviceProxy::getPLLIsLocked()
{
    // The type given to receive() sets the size of the local that the driver writes into, so it
    // must match the request's datum.
    return receive<uint8_t>(request::getPLLIsLocked, "getPLLIsLocked");
}

uint32_t DeviceProxy::getTerminalStatePxiTrig()
{
    return receive<uint32_t>(request::getTerminalStatePxiTrig, "getTerminalStatePxiTrig");
}

uint32_t DeviceProxy::getTerminalStatePfi()
{
    return receive<uint32_t>(request::getTerminalStatePfi, "getTerminalStatePfi");
}

}  // namespace tamsa::pxi410
