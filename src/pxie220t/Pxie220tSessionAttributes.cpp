// The typed attributes of a 220T session: one table per API type from
// attribute id to the expert operation that serves it, and the conversions
// between the API's values and the module's register values.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "pxie220t/Pxie220tSession.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include <tamsa.h>

namespace tamsa {

using namespace pxie220t;

namespace {

// How a row answers a write it has no operation for.
enum class Refusal { none, readOnly, notSupported };

// Volts that an 8-bit DAC gives at its top code, so one step is 3.825 / 255 = 0.015 V. DACs 0 and
// 1 use this scale.
constexpr double kDac8BitFullScale = 3.825;
constexpr double kDac8BitMaxCode = 255.0;
constexpr double kDac16BitFullScale = 4.096;
constexpr double kDac16BitMaxCode = 65535.0;

// The low 32 bits of the value truncated toward zero. NaN, the infinities
// and values whose truncation lies outside int64 have no such bits: they
// are refused before the device is asked.
uint32_t low32BitsOfTruncation(double value) {
    // The test is negated so that NaN, which fails both comparisons, is refused too. The upper
    // bound is exclusive because 2^63 is a double but no int64, while -2^63 is both.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "setAttributeViReal64").raise();
    // The detour through int64 keeps the conversion defined for negative and large values, since a
    // double outside the range of uint32_t may not be cast to it directly. 4294967297.0 gives 1,
    // and -1.5 becomes -1 and then 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

}  // namespace

// One table entry: a range of attribute ids and the operations that serve it. The operations are
// plain function pointers, filled from lambdas without captures, so the session comes in as an
// argument. The attribute is passed as well, because a row that covers several ids must find out
// which one was asked for.
template <class Value, class Input>
struct Pxie220tSession::AttributeRow {
    // Both ends are inclusive; a row for a single attribute names it twice.
    ViAttr first;
    ViAttr last;
    void (*read)(Pxie220tSession& session, ViAttr attribute, Value& value);
    // NULL: the write is refused as `refusal` says.
    void (*write)(Pxie220tSession& session, ViAttr attribute, Input value);
    // Looked at only when write is NULL; rows with a write operation carry Refusal::none.
    Refusal refusal;
};

namespace {

// Returns the first row whose inclusive range holds the attribute, or nullptr. As the first match
// wins, a new row must not overlap an earlier one, or it is never reached for the shared ids. The
// pointer leads into a static table and stays valid after the call.
template <class Row>
const Row* findRow(std::span<const Row> rows, ViAttr attribute) {
    for (const Row& row : rows)
        if (attribute >= row.first && attribute <= row.last) return &row;
    return nullptr;
}

// Used for an id that the table does not hold and for a write to a row marked notSupported, so a
// caller cannot tell these two apart.
[[noreturn]] void raiseNotSupported(const char* func) {
    TAMSA_RAISE(tamsaerr_nsupAttr).add("func", func).raise();
}

}  // namespace

// Finds the row and runs its read under the session mutex, which is given back also when the
// operation throws. The search covers the table of one API type only: an attribute asked for
// through the getter of another type is not found and raises tamsaerr_nsupAttr. Row operations
// must not call a public getter or setter of the same session, since the mutex is already held.
template <class Row, class Value>
void Pxie220tSession::readAttribute(std::span<const Row> rows, ViAttr attribute, Value& value, const char* func) {
    std::lock_guard<std::mutex> lock(mutex);
    const Row* row = findRow(rows, attribute);
    if (row == nullptr) raiseNotSupported(func);
    row->read(*this, attribute, value);
}

// The counterpart of readAttribute, with one more case: a row may be known and still take no
// write. Converting and range-checking the value is left to the row's operation, so an unknown or
// refused attribute is reported before a bad value is.
template <class Row, class Input>
void Pxie220tSession::writeAttribute(std::span<const Row> rows, ViAttr attribute, Input value, const char* func) {
    std::lock_guard<std::mutex> lock(mutex);
    const Row* row = findRow(rows, attribute);
    if (row == nullptr) raiseNotSupported(func);
    // Writing TAMSA_ATTR_PLL_LOCKED, for example, ends in tamsaerr_attrReadonly, while writing
    // TAMSA_ATTR_SERIAL_NUMBER gives the same tamsaerr_nsupAttr as an unknown id.
    if (row->write == nullptr) {
        if (row->refusal == Refusal::readOnly) TAMSA_RAISE(tamsaerr_attrReadonly).add("func", func).raise();
        raiseNotSupported(func);
    }
    row->write(*this, attribute, value);
}

// ---------------------------------------------------------------- tables

std::span<const Pxie220tSession::Int32Row> Pxie220tSession::int32Rows() {
    using S = Pxie220tSession;
    // Built once, on the first call, and kept until the program ends, so the returned span stays
    // valid. The experts deal in unsigned values; the casts keep the bit pattern, so a register
    // value of 0xFFFFFFFF is read as -1 and a written -1 goes out as 0xFFFFFFFF. The reserved
    // attribute answers -1 without asking the device.
    static const Int32Row rows[] = {
        {TAMSA_ATTR_RESERVED_INT32, TAMSA_ATTR_RESERVED_INT32, [](S&, ViAttr, ViInt32& v) { v = -1; }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_SERIAL_NUMBER, TAMSA_ATTR_SERIAL_NUMBER,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.deviceInfo.serialNumber); }, nullptr,
         Refusal::notSupported},
        {TAMSA_ATTR_DEVICE_ID, TAMSA_ATTR_DEVICE_ID,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.deviceInfo.deviceId); }, nullptr,
         Refusal::notSupported},
        {TAMSA_ATTR_1150202, TAMSA_ATTR_1150202,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.routingExpert.GetAttribute1150202()); },
         [](S& s, ViAttr, ViInt32 v) { s.routingExpert.SetAttribute1150202(static_cast<uint32_t>(v)); },
         Refusal::none},
        {TAMSA_ATTR_1150203, TAMSA_ATTR_1150203,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.routingExpert.GetAttribute1150203()); },
         [](S& s, ViAttr, ViInt32 v) { s.routingExpert.SetAttribute1150203(static_cast<uint32_t>(v)); },
         Refusal::none},
        {TAMSA_ATTR_1150300, TAMSA_ATTR_1150300,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.driverExpert.GetAttribute1150300()); }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE, TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.driverExpert.GetAttribute1150301()); }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_PFI_TERMINAL_STATE, TAMSA_ATTR_PFI_TERMINAL_STATE,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.driverExpert.GetAttribute1150302()); }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_1150303, TAMSA_ATTR_1150303,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.driverExpert.GetAttribute1150303()); }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_1150304, TAMSA_ATTR_1150304,
         [](S& s, ViAttr, ViInt32& v) { v = static_cast<ViInt32>(s.driverExpert.GetAttribute1150304()); }, nullptr,
         Refusal::readOnly},
    };
    return rows;
}

std::span<const Pxie220tSession::Real64Row> Pxie220tSession::real64Rows() {
    using S = Pxie220tSession;
    // Two rows cover a range of ids and leave it to the helpers below to tell the ids apart by the
    // attribute. The frequency passes to and from its expert unchanged, in hertz. Attribute
    // 1150500 is an unsigned 32-bit register shown as a double: 5.9 is written as 5, and a
    // register value of 0xFFFFFFFF reads as 4294967295.0.
    static const Real64Row rows[] = {
        {TAMSA_ATTR_PFI0_LEVEL, TAMSA_ATTR_PFI5_LEVEL, [](S& s, ViAttr a, ViReal64& v) { s.readPfiLevel(a, v); },
         [](S& s, ViAttr a, ViReal64 v) { s.writePfiLevel(a, v); }, Refusal::none},
        {TAMSA_ATTR_OSCILLATOR_VOLTAGE, TAMSA_ATTR_DAC0_VOLTAGE,
         [](S& s, ViAttr a, ViReal64& v) { v = s.readDacVolts(a); },
         [](S& s, ViAttr a, ViReal64 v) { s.writeDacVolts(a, v); }, Refusal::none},
        {TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY,
         [](S& s, ViAttr, ViReal64& v) { v = s.clockGenerationExpert.GetClockGenerationFrequencyHz(); },
         [](S& s, ViAttr, ViReal64 v) { s.clockGenerationExpert.SetClockGenerationFrequencyHz(v); },
         Refusal::none},
        {TAMSA_ATTR_1150500, TAMSA_ATTR_1150500,
         [](S& s, ViAttr, ViReal64& v) { v = s.registerAttributeHelper.GetAttribute1150500(); },
         [](S& s, ViAttr, ViReal64 v) { s.registerAttributeHelper.SetAttribute1150500(low32BitsOfTruncation(v)); },
         Refusal::none},
    };
    return rows;
}

std::span<const Pxie220tSession::StringRow> Pxie220tSession::stringRows() {
    using S = Pxie220tSession;
    // The setters hand the caller's pointer on as it is. A NULL string is refused by the routing
    // expert: as an invalid source terminal for the two sync clocks, as an invalid parameter for
    // the counter reset.
    static const StringRow rows[] = {
        {TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE,
         [](S& s, ViAttr, std::string& v) { v = s.routingExpert.GetFrontSyncClockSource(); },
         [](S& s, ViAttr, ViConstString v) { s.routingExpert.SetFrontSyncClockSource(v); }, Refusal::none},
        {TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE, TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE,
         [](S& s, ViAttr, std::string& v) { v = s.routingExpert.GetRearSyncClockSource(); },
         [](S& s, ViAttr, ViConstString v) { s.routingExpert.SetRearSyncClockSource(v); }, Refusal::none},
        {TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS, TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS,
         [](S& s, ViAttr, std::string& v) { v = s.routingExpert.GetPxiTrigForResettingCounters(); },
         [](S& s, ViAttr, ViConstString v) { s.routingExpert.SetPxiTrigForResettingCounters(v); }, Refusal::none},
        {TAMSA_ATTR_CALIBRATION_DIGEST, TAMSA_ATTR_CALIBRATION_DIGEST,
         [](S& s, ViAttr, std::string& v) { v = s.driverExpert.GetCalibrationDigest(); }, nullptr,
         Refusal::notSupported},
    };
    return rows;
}

std::span<const Pxie220tSession::BooleanRow> Pxie220tSession::booleanRows() {
    using S = Pxie220tSession;
    // Most operations exchange the 16-bit value with the expert as it stands. The PFI flags and
    // attribute 1150505 are different: they reduce what is written to 0 or 1 first.
    static const BooleanRow rows[] = {
        {TAMSA_ATTR_PFI0_FLAG, TAMSA_ATTR_PFI5_FLAG,
         [](S& s, ViAttr a, ViBoolean& v) {
             // The attribute names one of the PFI terminals; the terminal expert turns it into the
             // id that the flag registers go by.
             v = s.routingExpert.GetTerminalFlag(s.terminalExpert.GetTerminalIdWithAttribute(a)) ? 1 : 0;
         },
         [](S& s, ViAttr a, ViBoolean v) {
             // Any nonzero value counts as true, so 5 sets the flag and reads back as 1.
             s.routingExpert.SetTerminalFlag(s.terminalExpert.GetTerminalIdWithAttribute(a), v != 0);
         },
         Refusal::none},
        {TAMSA_ATTR_1150306, TAMSA_ATTR_1150306,
         [](S& s, ViAttr, ViBoolean& v) { v = s.driverExpert.GetAttribute1150306(); }, nullptr, Refusal::readOnly},
        {TAMSA_ATTR_1150501, TAMSA_ATTR_1150501,
         [](S& s, ViAttr, ViBoolean& v) { v = s.registerAttributeHelper.GetAttribute1150501(); },
         [](S& s, ViAttr, ViBoolean v) { s.registerAttributeHelper.SetAttribute1150501(v); }, Refusal::none},
        {TAMSA_ATTR_PLL_LOCKED, TAMSA_ATTR_PLL_LOCKED,
         [](S& s, ViAttr, ViBoolean& v) { v = s.registerAttributeHelper.GetAttribute1150502(); }, nullptr,
         Refusal::readOnly},
        {TAMSA_ATTR_1150504, TAMSA_ATTR_1150504, [](S&, ViAttr, ViBoolean& v) { v = 1; }, nullptr,
         Refusal::readOnly},
        // The device keeps the inverse of the attribute.
        {TAMSA_ATTR_1150505, TAMSA_ATTR_1150505,
         [](S& s, ViAttr, ViBoolean& v) { v = s.driverExpert.GetAttribute1150505Raw() == 0 ? 1 : 0; },
         [](S& s, ViAttr, ViBoolean v) { s.driverExpert.SetAttribute1150505Raw(v == 0 ? 1 : 0); }, Refusal::none},
        {TAMSA_ATTR_REDUCED_DDS_RANGE, TAMSA_ATTR_REDUCED_DDS_RANGE,
         [](S& s, ViAttr, ViBoolean& v) {
             v = static_cast<ViBoolean>(s.clockGenerationExpert.GetReducedDdsRange());
         },
         [](S& s, ViAttr, ViBoolean v) { s.clockGenerationExpert.SetReducedDdsRange(v); }, Refusal::none},
        {TAMSA_ATTR_1150600, TAMSA_ATTR_1150600,
         [](S& s, ViAttr, ViBoolean& v) { v = s.driverExpert.GetAttribute1150600(); },
         [](S& s, ViAttr, ViBoolean v) { s.driverExpert.SetAttribute1150600(v); }, Refusal::none},
    };
    return rows;
}

// ---------------------------------------------------------------- operations

namespace {

// Runs before the mutex is taken and the table is searched, so a NULL output is reported even when
// the attribute is unknown too. The string getter takes a reference and does not need it.
void requireValueOutput(const void* value) {
    if (value == nullptr)
        TAMSA_RAISE(tamsaerr_invParameter)
            .add("message", "Encountered missing parameter needed for task completion.")
            .add("value", "NULL")
            .raise();
}

}  // namespace

// As in the other getters and setters here, the unnamed first string is ignored: the attributes
// belong to the session as a whole.
void Pxie220tSession::getAttributeViInt32(ViConstString, ViAttr attribute, ViInt32* value) {
    requireValueOutput(value);
    readAttribute(int32Rows(), attribute, *value, "getAttributeViInt32");
}

void Pxie220tSession::setAttributeViInt32(ViConstString, ViAttr attribute, ViInt32 value) {
    writeAttribute(int32Rows(), attribute, value, "setAttributeViInt32");
}

void Pxie220tSession::getAttributeViReal64(ViConstString, ViAttr attribute, ViReal64* value) {
    requireValueOutput(value);
    readAttribute(real64Rows(), attribute, *value, "getAttributeViReal64");
}

void Pxie220tSession::setAttributeViReal64(ViConstString, ViAttr attribute, ViReal64 value) {
    writeAttribute(real64Rows(), attribute, value, "setAttributeViReal64");
}

void Pxie220tSession::getAttributeViString(ViConstString, ViAttr attribute, std::string& valueString) {
    readAttribute(stringRows(), attribute, valueString, "getAttributeViString");
}

// The value is not tested for NULL here; a row without a write operation refuses the call whatever
// the value is.
void Pxie220tSession::setAttributeViString(ViConstString, ViAttr attribute, ViConstString value) {
    writeAttribute(stringRows(), attribute, value, "setAttributeViString");
}

void Pxie220tSession::getAttributeViBoolean(ViConstString, ViAttr attribute, ViBoolean* value) {
    requireValueOutput(value);
    readAttribute(booleanRows(), attribute, *value, "getAttributeViBoolean");
}

void Pxie220tSession::setAttributeViBoolean(ViConstString, ViAttr attribute, ViBoolean value) {
    writeAttribute(booleanRows(), attribute, value, "setAttributeViBoolean");
}

// ---------------------------------------------------------------- PFI levels and DACs

void Pxie220tSession::readPfiLevel(ViAttr attribute, double& volts) {
    // An attribute without a terminal must be caught by this lookup: the proxy call below knows
    // only the terminal id.
    const uint32_t terminal = terminalExpert.GetTerminalIdWithAttribute(attribute);
    qxerr::ThrowingKoreStatus status;
    // The driver counts in millivolts: 3300 is returned as 3.3 V.
    volts = proxy->getTerminalLevel(terminal, status) / 1000.0;
}

void Pxie220tSession::writePfiLevel(ViAttr attribute, double volts) {
    const uint32_t terminal = terminalExpert.GetTerminalIdWithAttribute(attribute);
    // Done before the driver call, so a NaN or infinite level never reaches the device. Parts of a
    // millivolt are cut off, not rounded: 1.2345 V is sent as 1234.
    const uint32_t millivolts = low32BitsOfTruncation(volts * 1000.0);
    qxerr::ThrowingKoreStatus status;
    proxy->setTerminalLevel(terminal, millivolts, status);
}

namespace {

// DACs 0 and 1 belong to the clock generation, 2 and 3 to the register proxy.
uint32_t dacOfAttribute(ViAttr attribute) {
    if (attribute == TAMSA_ATTR_DAC0_VOLTAGE) return 0;
    if (attribute == TAMSA_ATTR_DAC1_VOLTAGE) return 1;
    // Gives 2 or 3. An id inside the table's DAC range that none of these tests knows ends there
    // as an internal software error, so a new DAC attribute needs a case here or there.
    return Pxie220tSession::getDacForAttribute(attribute);
}

}  // namespace

// Fetches the raw code from whichever owner the DAC has, then scales it by the DAC's number. The
// codes of the 8-bit DACs also travel in 16 bits, so the number alone tells which scale applies.
double Pxie220tSession::readDacVolts(ViAttr attribute) {
    const uint32_t dac = dacOfAttribute(attribute);
    uint16_t code = 0;
    if (dac == 0) {
        code = clockGenerationExpert.GetDac0Value();
    } else if (dac == 1) {
        code = clockGenerationExpert.GetDac1Value();
    } else {
        qxerr::ThrowingKoreStatus status;
        code = proxy->getDacValue(dac, status);
    }
    return getDacVoltsFromValue(dac, code);
}

void Pxie220tSession::writeDacVolts(ViAttr attribute, double volts) {
    // A small negative voltage would otherwise get through: -0.001 V on DAC 0 rounds to a code of
    // -0.0, which passes the range check as 0. NaN is not caught here but in getDacValueFromVolts.
    if (volts < 0.0) TAMSA_RAISE(tamsaerr_invParameter).add("func", "setAttributeViReal64").raise();
    const uint32_t dac = dacOfAttribute(attribute);
    // Worked out before any device call, so a voltage out of range leaves the DAC as it was.
    const uint16_t code = getDacValueFromVolts(dac, volts);
    if (dac == 0) {
        clockGenerationExpert.SetDac0Value(code);
    } else if (dac == 1) {
        clockGenerationExpert.SetDac1Value(code);
    } else {
        qxerr::ThrowingKoreStatus status;
        proxy->setDacValue(dac, code, status);
    }
}

// Knows only the two DACs behind the register proxy. The attributes of DACs 0 and 1 raise an error
// here, which is why dacOfAttribute tests for them first.
uint32_t Pxie220tSession::getDacForAttribute(uint32_t attribute) {
    if (attribute == TAMSA_ATTR_OSCILLATOR_VOLTAGE) return 3;
    if (attribute == TAMSA_ATTR_DAC2_VOLTAGE) return 2;
    TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getDacForAttribute").raise();
}

// Rounds to the nearest code. On DAC 0, 1.5 V gives 1.5 / 3.825 * 255 = 100; on DAC 2, 2.048 V
// gives 32767.5, which rounds up to 32768. The range is tested after rounding, so up to half a
// step above full scale is accepted: on DAC 0, 3.83 V becomes 255, while 3.84 V becomes 256 and is
// refused.
uint16_t Pxie220tSession::getDacValueFromVolts(uint32_t dac, double volts) {
    double code = 0.0;
    double maxCode = 0.0;
    if (dac <= 1) {
        code = std::round(volts / kDac8BitFullScale * kDac8BitMaxCode);
        maxCode = kDac8BitMaxCode;
    } else if (dac <= 3) {
        code = std::round(volts / kDac16BitFullScale * kDac16BitMaxCode);
        maxCode = kDac16BitMaxCode;
    } else {
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getDacValueFromVolts").raise();
    }
    // Written so that NaN fails too.
    if (!(code >= 0.0 && code <= maxCode))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "getDacValueFromVolts").raise();
    return static_cast<uint16_t>(code);
}

// The inverse of getDacValueFromVolts, apart from rounding: 1.0 V written to DAC 0 becomes code
// 67, which reads back as 1.005 V.
double Pxie220tSession::getDacVoltsFromValue(uint32_t dac, uint16_t code) {
    if (dac <= 1) return code * kDac8BitFullScale / kDac8BitMaxCode;
    if (dac <= 3) return code * kDac16BitFullScale / kDac16BitMaxCode;
    TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getDacVoltsFromValue").raise();
}

}  // namespace tamsa
