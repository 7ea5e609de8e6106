// The 220T session's typed attributes on the simulated router: which ids
// each of the four types serves and through which remote call, the
// refusals, and the conversions between the API's values and the module's
// registers (DAC codes, PFI millivolts, inverted and 16-bit flags).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "unit/pxie220t/Session/SessionBench.h"
#include <tamsa.h>

namespace {

using namespace tamsa::pxie220t;
using sessionbench::expectFailure;
using sessionbench::kPath;
using sessionbench::thrownCode;
using tamsa::Pxie220tSession;

// The order matters: int(type) indexes kGetters and kSetters, so a new or moved enumerator needs
// the same change in both arrays.
enum class Type { int32, real64, string, boolean };
const Type kTypes[] = {Type::int32, Type::real64, Type::string, Type::boolean};

const char* typeName(Type type) {
    switch (type) {
        case Type::int32: return "ViInt32";
        case Type::real64: return "ViReal64";
        case Type::string: return "ViString";
        case Type::boolean: return "ViBoolean";
    }
    return "";
}

// A write that is served names its remote call; a refused one its code.
constexpr int64_t kReadOnly = tamsaerr_attrReadonly;
// Both refusal codes are negative, which is how a row's write column tells a refusal from a remote
// call id.
constexpr int64_t kNotSupported = tamsaerr_nsupAttr;
// A read answered without the device.
constexpr uint32_t kNoDevice = 0;

// One attribute served by one type. The write column is 64 bits wide so that it can hold either an
// unsigned 32-bit call id or a negative error code without the two overlapping. The sign decides:
// 0x200105 means a served write, a value below 0 means the write is refused with that code.
struct Row {
    ViAttr id;
    Type type;
    uint32_t readCall;
    int64_t write;
};

// An id may be served by one type only, and every pair of id and type absent from here is expected
// to be refused. Several attributes share a call, such as the six PFI levels on 0x200102 and
// 0x200101. This table can't tell those apart; the value tests below do it through the register
// index.
const Row kRows[] = {
    {TAMSA_ATTR_RESERVED_INT32, Type::int32, kNoDevice, kReadOnly},
    {TAMSA_ATTR_SERIAL_NUMBER, Type::int32, kNoDevice, kNotSupported},
    {TAMSA_ATTR_DEVICE_ID, Type::int32, kNoDevice, kNotSupported},
    {TAMSA_ATTR_1150202, Type::int32, 0x200106, 0x200105},
    {TAMSA_ATTR_1150203, Type::int32, 0x200108, 0x200107},
    {TAMSA_ATTR_1150300, Type::int32, 0x200113, kReadOnly},
    {TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE, Type::int32, 0x20010f, kReadOnly},
    {TAMSA_ATTR_PFI_TERMINAL_STATE, Type::int32, 0x200110, kReadOnly},
    {TAMSA_ATTR_1150303, Type::int32, 0x200112, kReadOnly},
    {TAMSA_ATTR_1150304, Type::int32, 0x200111, kReadOnly},
    {TAMSA_ATTR_PFI0_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_PFI1_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_PFI2_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_PFI3_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_PFI4_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_PFI5_LEVEL, Type::real64, 0x200102, 0x200101},
    {TAMSA_ATTR_OSCILLATOR_VOLTAGE, Type::real64, 0x20011e, 0x20011d},
    {TAMSA_ATTR_DAC2_VOLTAGE, Type::real64, 0x20011e, 0x20011d},
    {TAMSA_ATTR_DAC1_VOLTAGE, Type::real64, 0x200125, 0x200124},
    {TAMSA_ATTR_DAC0_VOLTAGE, Type::real64, 0x200406, 0x200405},
    {TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, Type::real64, 0x200401, 0x200402},
    {TAMSA_ATTR_1150500, Type::real64, 0x200117, 0x200118},
    {TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, Type::string, 0x200104, 0x200103},
    {TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE, Type::string, 0x200104, 0x200103},
    {TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS, Type::string, 0x200123, 0x200122},
    {TAMSA_ATTR_CALIBRATION_DIGEST, Type::string, 0x200121, kNotSupported},
    {TAMSA_ATTR_PFI0_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_PFI1_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_PFI2_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_PFI3_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_PFI4_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_PFI5_FLAG, Type::boolean, 0x20011b, 0x20011c},
    {TAMSA_ATTR_1150306, Type::boolean, 0x20010e, kReadOnly},
    {TAMSA_ATTR_1150501, Type::boolean, 0x200114, 0x200115},
    {TAMSA_ATTR_PLL_LOCKED, Type::boolean, 0x200119, kReadOnly},
    {TAMSA_ATTR_1150504, Type::boolean, kNoDevice, kReadOnly},
    {TAMSA_ATTR_1150505, Type::boolean, 0x20010c, 0x20010b},
    {TAMSA_ATTR_REDUCED_DDS_RANGE, Type::boolean, 0x200403, 0x200404},
    {TAMSA_ATTR_1150600, Type::boolean, 0x20010a, 0x200109},
};

// Fixture with an open session and helpers that judge an operation by two things: the error code
// it throws and the entries it adds to the simulator's call log.
class SessionAttributes : public sessionbench::SessionBench {
protected:
    void SetUp() override {
        SessionBench::SetUp();
        keepStandInLoaded();
        open();
    }

    // The code of a get or set of one type (0 for success), the remote
    // calls it made going into `calls`.
    int32_t get(ViAttr id, Type type, std::vector<uint32_t>& calls, std::string* detail = nullptr) {
        // The outputs are locals that are dropped, because only the code and the calls count here.
        // Tests that care about a value call the session directly or use real64() and boolean().
        return measured(calls, detail, [&] {
            ViInt32 i = 0;
            ViReal64 r = 0;
            std::string s;
            ViBoolean b = 0;
            switch (type) {
                case Type::int32: session->getAttributeViInt32("", id, &i); break;
                case Type::real64: session->getAttributeViReal64("", id, &r); break;
                case Type::string: session->getAttributeViString("", id, s); break;
                case Type::boolean: session->getAttributeViBoolean("", id, &b); break;
            }
        });
    }
    // The counterpart of get(). The integer, real and boolean value is 1 for any id, so a row
    // added to kRows as writable has to accept 1, or one of the two texts if it is a string.
    int32_t set(ViAttr id, Type type, std::vector<uint32_t>& calls, std::string* detail = nullptr) {
        // Values every serving row accepts.
        const char* text = id == TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS ? "PXI_Trig2" : "Oscillator";
        return measured(calls, detail, [&] {
            switch (type) {
                case Type::int32: session->setAttributeViInt32("", id, 1); break;
                case Type::real64: session->setAttributeViReal64("", id, 1.0); break;
                case Type::string: session->setAttributeViString("", id, text); break;
                case Type::boolean: session->setAttributeViBoolean("", id, 1); break;
            }
        });
    }
    // Notes the length of the call log, runs the operation, then collects the ids of the entries
    // added since. The log is read after a failure too, so a refusal that still reached the device
    // shows up. The result replaces what was in the vector, so one vector can be reused from call
    // to call.
    static int32_t measured(std::vector<uint32_t>& calls, std::string* detail, const std::function<void()>& op) {
        const size_t first = sim_220t_callCount(kPath);
        const int32_t code = thrownCode(op, detail);
        calls.clear();
        for (size_t k = first; k < sim_220t_callCount(kPath); ++k) {
            uint32_t id = 0, size = 0;
            uint8_t in[64];
            EXPECT_EQ(sim_220t_call(kPath, k, &id, in, &size), 0);
            calls.push_back(id);
        }
        return code;
    }
    // Looks for membership and not equality, so an operation may make further remote calls besides
    // the one its row names.
    static bool made(const std::vector<uint32_t>& calls, uint32_t call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // The remote calls an operation made.
    std::vector<uint32_t> callsOf(const std::function<void()>& op) {
        // The error code is discarded here, so a caller that needs the operation to succeed has to
        // check its output as well.
        std::vector<uint32_t> calls;
        measured(calls, nullptr, op);
        return calls;
    }
    // Checks the code, function and text of a failure and also that the call log did not grow.
    // That second half proves the order: the argument is validated before any remote call is made,
    // so a refused write can't have changed the device.
    void expectRefusedBeforeTheDevice(const std::function<void()>& op, int32_t code, const std::string& func,
                                      const std::string& what) {
        const size_t first = sim_220t_callCount(kPath);
        expectFailure(op, code, func, what);
        EXPECT_EQ(sim_220t_callCount(kPath), first) << what << ": the device was asked";
    }

    double real64(ViAttr id) {
        // The start value is one that no test expects, so a getter that returns without filling
        // its output fails the comparison instead of passing by luck. The 7 in boolean() serves
        // the same purpose.
        ViReal64 value = -7.0;
        session->getAttributeViReal64("", id, &value);
        return value;
    }
    ViBoolean boolean(ViAttr id) {
        ViBoolean value = 7;
        session->getAttributeViBoolean("", id, &value);
        return value;
    }
};

// Indexed by int(type), in the order of Type, to find the function name that a refusal has to
// carry in its debug detail.
const char* const kGetters[] = {"getAttributeViInt32", "getAttributeViReal64", "getAttributeViString",
                                "getAttributeViBoolean"};
const char* const kSetters[] = {"setAttributeViInt32", "setAttributeViReal64", "setAttributeViString",
                                "setAttributeViBoolean"};

// Crosses every listed id with all four types, for reading and for writing. PLL_LOCKED shows the
// cases: as ViBoolean its read is served through 0x200119 and its write is read-only, while as
// ViInt32 both are not supported.
TEST_F(SessionAttributes, EachListedIdIsServedByItsOwnTypeAndRefusedByTheOthers) {
    std::set<ViAttr> ids;
    for (const Row& row : kRows) ids.insert(row.id);
    for (const ViAttr id : ids) {
        for (const Type type : kTypes) {
            const std::string what = std::to_string(id) + " as " + typeName(type);
            const Row* row = nullptr;
            // The pointer stays null when this type does not serve the id, and that null selects
            // the refusal branches for both the read and the write below.
            for (const Row& r : kRows)
                if (r.id == id && r.type == type) row = &r;
            std::vector<uint32_t> calls;
            std::string detail;
            const int32_t got = get(id, type, calls, &detail);
            if (row == nullptr) {
                EXPECT_EQ(got, tamsaerr_nsupAttr) << what;
                // The detail has to name the typed getter itself, so the refusal must be raised
                // with that function's name and not with that of a shared helper.
                EXPECT_NE(detail.find(std::string(R"("tamsa_debug":{"func":")") + kGetters[int(type)] + "\"}"),
                          std::string::npos)
                    << what << ": " << detail;
                EXPECT_EQ(calls, std::vector<uint32_t>{}) << what;
            } else if (row->readCall == kNoDevice) {
                EXPECT_EQ(got, 0) << what << ": " << detail;
                EXPECT_EQ(calls, std::vector<uint32_t>{}) << what;
            } else {
                EXPECT_EQ(got, 0) << what << ": " << detail;
                EXPECT_TRUE(made(calls, row->readCall)) << what;
            }

            // Emptied so that text left from the read can't satisfy the check on the write.
            detail.clear();
            const int32_t wrote = set(id, type, calls, &detail);
            // The null test has to come first, since the second half dereferences the row. A
            // refused write has two possible codes: not supported when the type doesn't serve the
            // id, else the code its row gives, such as read-only for a status that can be read but
            // not set.
            if (row == nullptr || row->write < 0) {
                EXPECT_EQ(wrote, row == nullptr ? tamsaerr_nsupAttr : static_cast<int32_t>(row->write)) << what;
                EXPECT_NE(detail.find(std::string(R"("tamsa_debug":{"func":")") + kSetters[int(type)] + "\"}"),
                          std::string::npos)
                    << what << ": " << detail;
                EXPECT_EQ(calls, std::vector<uint32_t>{}) << what;
            } else {
                EXPECT_EQ(wrote, 0) << what << ": " << detail;
                EXPECT_TRUE(made(calls, static_cast<uint32_t>(row->write))) << what;
            }
        }
    }
}

TEST_F(SessionAttributes, IdsThatAreNotListedAreNotSupportedByAnyType) {
    // The ends of the 32-bit range, 0 and 0xFFFFFFFF, and numbers from within and around the
    // attribute blocks. An id that gains support has to move from here to kRows.
    const ViAttr ids[] = {0,       1149999, 1150003, 1150099, 1150110, 1150115, 1150122, 1150205, 1150305,
                          1150307, 1150401, 1150503, 1150506, 1150551, 1150601, 1151302, 1151304, 0xFFFFFFFF};
    std::vector<uint32_t> calls;
    for (const ViAttr id : ids) {
        for (const Type type : kTypes) {
            const std::string what = std::to_string(id) + " as " + typeName(type);
            EXPECT_EQ(get(id, type, calls), tamsaerr_nsupAttr) << what;
            EXPECT_EQ(set(id, type, calls), tamsaerr_nsupAttr) << what;
        }
    }
    EXPECT_EQ(calls, std::vector<uint32_t>{});
}

TEST_F(SessionAttributes, TheIdentityAndTheFixedValuesNeedNoDevice) {
    ViInt32 value = 0;
    ViBoolean flag = 0;
    EXPECT_EQ(callsOf([&] { session->getAttributeViInt32("", TAMSA_ATTR_RESERVED_INT32, &value); }),
              std::vector<uint32_t>{});
    EXPECT_EQ(value, -1);
    session->getAttributeViInt32("", TAMSA_ATTR_SERIAL_NUMBER, &value);
    EXPECT_EQ(value, 0x1A2B);
    session->getAttributeViInt32("", TAMSA_ATTR_DEVICE_ID, &value);
    EXPECT_EQ(value, 0x5A31);
    session->getAttributeViBoolean("", TAMSA_ATTR_1150504, &flag);
    EXPECT_EQ(flag, 1);
    // The count is compared with 0 and not with an earlier reading, so the log must still be empty
    // after SetUp has opened the session, as well as after these four reads.
    EXPECT_EQ(sim_220t_callCount(kPath), 0u);
}

TEST_F(SessionAttributes, NullOutputsOfTheTypedGettersFailBeforeAnything) {
    // ViString has no entry because its getter takes the text by reference and can't be given a
    // null.
    const std::function<void()> calls[] = {
        [&] { session->getAttributeViInt32("", TAMSA_ATTR_SERIAL_NUMBER, nullptr); },
        [&] { session->getAttributeViReal64("", TAMSA_ATTR_PFI0_LEVEL, nullptr); },
        [&] { session->getAttributeViBoolean("", TAMSA_ATTR_1150504, nullptr); },
        // Even for an id the type does not serve.
        [&] { session->getAttributeViBoolean("", TAMSA_ATTR_1150500, nullptr); },
    };
    for (const auto& call : calls) {
        std::string detail;
        // The last entry fixes the order of the checks: 1150500 is served as ViReal64 only, so a
        // getter that looked at the id first would answer not supported instead of invalid
        // parameter.
        EXPECT_EQ(thrownCode(call, &detail), tamsaerr_invParameter);
        EXPECT_NE(detail.find(R"("tamsa_debug":{"message":"Encountered missing parameter needed for task )"
                              R"(completion.","value":"NULL"})"),
                  std::string::npos)
            << detail;
    }
    EXPECT_EQ(sim_220t_callCount(kPath), 0u);
}

// DAC0 and DAC1 step by 0.015 V per code: 1.0 V is 66.67 and becomes 67, and 0.0075 V is exactly
// half a step and becomes 1. DAC2 and the oscillator spread 65535 codes over 4.096 V: 2.048 V is
// 32767.5 and becomes 32768, and 1.0 V is 15999.76 and becomes 16000.
TEST_F(SessionAttributes, DacVoltagesBecomeCodesRoundedHalfAwayFromZero) {
    const struct {
        ViAttr attribute;
        double volts;
        uint32_t registerId, registerIndex;
        uint64_t code;
    } writes[] = {
        {TAMSA_ATTR_DAC0_VOLTAGE, 3.83, 0x200406, 0, 255},      {TAMSA_ATTR_DAC0_VOLTAGE, 0.0, 0x200406, 0, 0},
        {TAMSA_ATTR_DAC0_VOLTAGE, -0.0, 0x200406, 0, 0},        {TAMSA_ATTR_DAC0_VOLTAGE, 1.0, 0x200406, 0, 67},
        {TAMSA_ATTR_DAC1_VOLTAGE, 3.825, 0x200125, 0, 255},     {TAMSA_ATTR_DAC1_VOLTAGE, 0.0075, 0x200125, 0, 1},
        {TAMSA_ATTR_DAC2_VOLTAGE, 2.048, 0x20011e, 2, 32768},   {TAMSA_ATTR_DAC2_VOLTAGE, 4.096, 0x20011e, 2, 65535},
        {TAMSA_ATTR_OSCILLATOR_VOLTAGE, 1.0, 0x20011e, 3, 16000},
    };
    for (const auto& w : writes) {
        // Preloaded with a value no case expects, so that the writes of code 0 are seen to reach
        // the register. Registers are looked up by the id of the read call, although the write
        // travels through a different one.
        setReg(w.registerId, w.registerIndex, 7);
        session->setAttributeViReal64("", w.attribute, w.volts);
        EXPECT_EQ(reg(w.registerId, w.registerIndex), w.code) << w.attribute << " " << w.volts;
    }

    // The way back is the code times the step, so rounding is not undone: 2.048 V was stored as
    // 32768 and reads as 32768 * 4.096 / 65535, about 2.04803 V.
    const struct {
        ViAttr attribute;
        uint32_t registerId, registerIndex;
        uint64_t code;
        double volts;
    } reads[] = {
        {TAMSA_ATTR_DAC2_VOLTAGE, 0x20011e, 2, 32768, 2.0480312504768445},
        {TAMSA_ATTR_OSCILLATOR_VOLTAGE, 0x20011e, 3, 65535, 4.096},
        {TAMSA_ATTR_DAC0_VOLTAGE, 0x200406, 0, 255, 3.825},
        {TAMSA_ATTR_DAC1_VOLTAGE, 0x200125, 0, 200, 3.0},
        // The whole 16-bit code counts, also on the 8-bit DACs.
        {TAMSA_ATTR_DAC0_VOLTAGE, 0x200406, 0, 300, 4.5},
    };
    for (const auto& r : reads) {
        setReg(r.registerId, r.registerIndex, r.code);
        // An exact comparison of doubles, so even reordering the multiplication and division in
        // the conversion can break it.
        EXPECT_EQ(real64(r.attribute), r.volts) << r.attribute << " " << r.code;
    }
}

// Two places refuse, and the function name tells which. The setter rejects anything below zero,
// even -1e-300, which would round to code 0. NaN is not less than zero, so it passes that test and
// has to be caught in the conversion, together with values whose code is too large: 4.0961 V gives
// 65536.6, above 65535.
TEST_F(SessionAttributes, DacVoltagesOutsideTheRangeAreRefusedBeforeTheDevice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        ViAttr attribute;
        double volts;
        const char* func;
    } cases[] = {
        {TAMSA_ATTR_DAC0_VOLTAGE, 3.84, "getDacValueFromVolts"},   // exactly 256.0 after scaling
        {TAMSA_ATTR_DAC0_VOLTAGE, -0.1, "setAttributeViReal64"},
        {TAMSA_ATTR_DAC1_VOLTAGE, -1e-300, "setAttributeViReal64"},
        {TAMSA_ATTR_DAC1_VOLTAGE, nan, "getDacValueFromVolts"},
        {TAMSA_ATTR_DAC1_VOLTAGE, inf, "getDacValueFromVolts"},
        {TAMSA_ATTR_DAC1_VOLTAGE, -inf, "setAttributeViReal64"},
        {TAMSA_ATTR_DAC2_VOLTAGE, 4.0961, "getDacValueFromVolts"},
        {TAMSA_ATTR_OSCILLATOR_VOLTAGE, 1e300, "getDacValueFromVolts"},
    };
    for (const auto& c : cases) {
        expectRefusedBeforeTheDevice([&] { session->setAttributeViReal64("", c.attribute, c.volts); },
                                     tamsaerr_invParameter, c.func, std::to_string(c.volts));
    }
}

// getDacForAttribute only knows the two attributes that share call 0x20011e and need a DAC number
// to tell them apart. DAC0 and DAC1 have calls of their own, so asking for their number counts as
// an internal error and not as a bad parameter from the user.
TEST_F(SessionAttributes, TheDacConversionsRefuseOtherDacNumbers) {
    EXPECT_EQ(Pxie220tSession::getDacForAttribute(TAMSA_ATTR_OSCILLATOR_VOLTAGE), 3u);
    EXPECT_EQ(Pxie220tSession::getDacForAttribute(TAMSA_ATTR_DAC2_VOLTAGE), 2u);
    for (const ViAttr attribute : {TAMSA_ATTR_DAC1_VOLTAGE, TAMSA_ATTR_DAC0_VOLTAGE, TAMSA_ATTR_PFI0_LEVEL, 0})
        expectFailure([&] { Pxie220tSession::getDacForAttribute(attribute); }, tamsaerr_internalSoftware,
                      "getDacForAttribute", std::to_string(attribute));
    // The conversions know DACs 0 to 3, so 4 is the first number past the end and 0xFFFFFFFF the
    // last possible one.
    for (const uint32_t dac : {4u, 5u, 0xFFFFFFFFu}) {
        expectFailure([&] { Pxie220tSession::getDacValueFromVolts(dac, 1.0); }, tamsaerr_internalSoftware,
                      "getDacValueFromVolts", std::to_string(dac));
        expectFailure([&] { Pxie220tSession::getDacVoltsFromValue(dac, 1); }, tamsaerr_internalSoftware,
                      "getDacVoltsFromValue", std::to_string(dac));
    }
    EXPECT_EQ(Pxie220tSession::getDacValueFromVolts(3, 2.048), 32768);
    EXPECT_EQ(Pxie220tSession::getDacVoltsFromValue(1, 255), 3.825);
}

// PFI n lives at index 10 + n of the level register. The level is cut and not rounded: 1.2345 V is
// 1234.5 mV and is stored as 1234, so it reads back as 1.234 V.
TEST_F(SessionAttributes, PfiLevelsAreMillivoltsOfTheirTerminal) {
    session->setAttributeViReal64("", TAMSA_ATTR_PFI0_LEVEL, 1.2345);
    EXPECT_EQ(reg(0x200102, 10), 1234u);
    EXPECT_EQ(real64(TAMSA_ATTR_PFI0_LEVEL), 1.234);
    // Truncated toward zero, the low 32 bits of the result.
    session->setAttributeViReal64("", TAMSA_ATTR_PFI5_LEVEL, -1.0);
    // -1000 mV wraps to 4294967296 - 1000. The register is read as unsigned, so the level comes
    // back as a large positive voltage and not as -1.0.
    EXPECT_EQ(reg(0x200102, 15), 4294966296u);
    EXPECT_EQ(real64(TAMSA_ATTR_PFI5_LEVEL), 4294966.296);
    // This is 4294967296.9 mV, which truncates to exactly 2 to the 32nd, so its low 32 bits are 0.
    session->setAttributeViReal64("", TAMSA_ATTR_PFI3_LEVEL, 4294967.2969);
    EXPECT_EQ(reg(0x200102, 13), 0u);
    EXPECT_EQ(reg(0x200102, 10), 1234u) << "another terminal's level changed";

    // A driver error: the output holds the level the device answered.
    constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
    setReg(0x200102, 12, 3300);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200102, 0, kDriverError, 0, 1), 0);
    // Starts at 0.0 so that 3.3 afterwards proves the getter stored the level before it threw.
    ViReal64 volts = 0.0;
    EXPECT_EQ(thrownCode([&] { session->getAttributeViReal64("", TAMSA_ATTR_PFI2_LEVEL, &volts); }), kDriverError);
    EXPECT_EQ(volts, 3.3);
}

// A conversion to an integer is only defined for values whose truncation
// lies inside int64; the others are refused before the device is asked.
TEST_F(SessionAttributes, RealsWithoutAnIntegerTruncationAreRefusedBeforeTheDevice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds are not symmetric. -2^63 is itself an int64 and is accepted, while 2^63 is one
    // past the largest. That largest value has no exact double, so the upper check must exclude
    // 2^63 itself instead of comparing with the int64 maximum.
    const double twoTo63 = 9223372036854775808.0;
    const double belowMinus2To63 = std::nextafter(-twoTo63, -inf);
    const struct {
        ViAttr attribute;
        double value;
    } refused[] = {
        {TAMSA_ATTR_1150500, nan},       {TAMSA_ATTR_1150500, inf},        {TAMSA_ATTR_1150500, -inf},
        {TAMSA_ATTR_1150500, twoTo63},   {TAMSA_ATTR_1150500, belowMinus2To63}, {TAMSA_ATTR_1150500, 1e300},
        {TAMSA_ATTR_PFI0_LEVEL, nan},    {TAMSA_ATTR_PFI0_LEVEL, inf},     {TAMSA_ATTR_PFI1_LEVEL, -inf},
        {TAMSA_ATTR_PFI4_LEVEL, twoTo63 / 1000.0}, {TAMSA_ATTR_PFI5_LEVEL, -1e300}, {TAMSA_ATTR_PFI2_LEVEL, 1e305},
    };
    // For the PFI levels the limit applies after scaling to millivolts: 2^63 / 1000 V is a modest
    // number but lands on 2^63 once multiplied, and 1e305 V overflows to infinity.
    for (const auto& r : refused) {
        expectRefusedBeforeTheDevice([&] { session->setAttributeViReal64("", r.attribute, r.value); },
                                     tamsaerr_invParameter, "setAttributeViReal64",
                                     std::to_string(r.attribute) + " " + std::to_string(r.value));
    }

    // Inside the range, the low 32 bits of the truncation.
    const std::pair<double, uint64_t> accepted[] = {
        {-twoTo63, 0},           {std::nextafter(twoTo63, 0.0), 4294966272u}, {4294967301.0, 5}, {-1.0, 4294967295u},
        {2.9, 2},                {-2.9, 4294967294u},               {0.5, 0},          {4294967295.0, 4294967295u},
    };
    // 4294967301 is 2^32 + 5 and sends 5; -2.9 truncates to -2 and sends 4294967294. The largest
    // double below 2^63 is 2^63 - 1024, whose low 32 bits are 4294966272.
    for (const auto& [value, sent] : accepted) {
        session->setAttributeViReal64("", TAMSA_ATTR_1150500, value);
        EXPECT_EQ(reg(0x200117), sent) << value;
    }
    // The register is read as unsigned, so all bits set is 4294967295.0 and not -1.0.
    setReg(0x200117, 0, 4294967295u);
    EXPECT_EQ(real64(TAMSA_ATTR_1150500), 4294967295.0);
    // The lower bound reached through the scaling. The literal has no exact double and becomes
    // -9223372036854776, and a thousand times that rounds to -2^63, which is still accepted. The
    // same magnitude with a positive sign is among the refused values above.
    session->setAttributeViReal64("", TAMSA_ATTR_PFI0_LEVEL, -9223372036854775.0);
    EXPECT_EQ(reg(0x200102, 10), static_cast<uint32_t>(static_cast<int64_t>(-9223372036854775.0 * 1000.0)));
}

// Three conversions are kept apart: flags normalised to 0 or 1, one inverted flag, and 16-bit
// values passed through unchanged.
TEST_F(SessionAttributes, BooleansPassTheDevicesValueOrItsInverse) {
    // PFI flags: any byte but 0 is set; a write sends 1 for any non-zero.
    setReg(0x20011b, 12, 7);
    EXPECT_EQ(boolean(TAMSA_ATTR_PFI2_FLAG), 1);
    EXPECT_EQ(boolean(TAMSA_ATTR_PFI3_FLAG), 0);
    session->setAttributeViBoolean("", TAMSA_ATTR_PFI3_FLAG, 2);
    EXPECT_EQ(reg(0x20011b, 13), 1u);
    session->setAttributeViBoolean("", TAMSA_ATTR_PFI2_FLAG, 0);
    EXPECT_EQ(reg(0x20011b, 12), 0u);

    // The device keeps the inverse of 1150505.
    session->setAttributeViBoolean("", TAMSA_ATTR_1150505, 1);
    // Inverted and normalised in both directions: 1 and 5 are both stored as 0, and only 0 is
    // stored as 1. On reading, any non-zero register, such as the 5 below, gives 0.
    EXPECT_EQ(reg(0x20010c), 0u);
    EXPECT_EQ(boolean(TAMSA_ATTR_1150505), 1);
    session->setAttributeViBoolean("", TAMSA_ATTR_1150505, 5);
    EXPECT_EQ(reg(0x20010c), 0u);
    session->setAttributeViBoolean("", TAMSA_ATTR_1150505, 0);
    EXPECT_EQ(reg(0x20010c), 1u);
    setReg(0x20010c, 0, 5);
    EXPECT_EQ(boolean(TAMSA_ATTR_1150505), 0);

    // The others pass the device's 16-bit value both ways.
    const std::pair<ViAttr, uint32_t> words[] = {{TAMSA_ATTR_1150306, 0x20010e},
                                                 {TAMSA_ATTR_1150501, 0x200114},
                                                 {TAMSA_ATTR_PLL_LOCKED, 0x200119},
                                                 {TAMSA_ATTR_REDUCED_DDS_RANGE, 0x200403},
                                                 {TAMSA_ATTR_1150600, 0x20010a}};
    // Has to be read before the loop, which overwrites this register with 0x1234.
    EXPECT_EQ(boolean(TAMSA_ATTR_PLL_LOCKED), 1) << "locked at power-on";
    for (const auto& [attribute, word] : words) {
        setReg(word, 0, 0x1234);
        EXPECT_EQ(boolean(attribute), 0x1234) << attribute;
    }
    // The two read-only attributes of the list above are left out. 0xABCD has its top bit set and
    // is neither 0 nor 1, so it would expose a sign extension or a reduction to a plain flag on
    // the way out or back.
    for (const ViAttr attribute : {TAMSA_ATTR_1150501, TAMSA_ATTR_REDUCED_DDS_RANGE, TAMSA_ATTR_1150600}) {
        session->setAttributeViBoolean("", attribute, 0xABCD);
        ViBoolean back = 0;
        session->getAttributeViBoolean("", attribute, &back);
        EXPECT_EQ(back, 0xABCD) << attribute;
    }
}

TEST_F(SessionAttributes, RoutingRegistersAndTextsReachTheirExperts) {
    // Integers keep their bit pattern: -1 is stored as 0xFFFFFFFF and comes back as -1, and
    // further down 0x80000000 reads as the smallest int32.
    session->setAttributeViInt32("", TAMSA_ATTR_1150202, -1);
    EXPECT_EQ(reg(0x200106), 0xFFFFFFFFu);
    ViInt32 value = 0;
    session->getAttributeViInt32("", TAMSA_ATTR_1150202, &value);
    EXPECT_EQ(value, -1);
    setReg(0x200108, 0, 77);
    session->getAttributeViInt32("", TAMSA_ATTR_1150203, &value);
    EXPECT_EQ(value, 77);
    setReg(0x200113, 0, 0x80000000u);
    session->getAttributeViInt32("", TAMSA_ATTR_1150300, &value);
    EXPECT_EQ(value, INT32_MIN);

    std::string text = "untouched";
    session->getAttributeViString("", TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, text);
    EXPECT_EQ(text, "PXI_Clk10");
    session->getAttributeViString("", TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS, text);
    EXPECT_EQ(text, "");
    // Upper and lower case don't matter in the trigger name, and the device receives a number,
    // here 4, and not the text.
    session->setAttributeViString("", TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS, "pxi_trig2");
    EXPECT_EQ(reg(0x200123), 4u);
    session->getAttributeViString("", TAMSA_ATTR_CALIBRATION_DIGEST, text);
    EXPECT_EQ(text.size(), 43u);
    // These three attributes can all be read, yet their writes are refused with different codes:
    // the digest and the serial number as not supported, the reserved integer as read-only.
    // Callers can tell the two apart, so they must not be merged.
    expectRefusedBeforeTheDevice(
        [&] { session->setAttributeViString("", TAMSA_ATTR_CALIBRATION_DIGEST, "x"); }, tamsaerr_nsupAttr,
        "setAttributeViString", "digest");
    expectRefusedBeforeTheDevice([&] { session->setAttributeViInt32("", TAMSA_ATTR_RESERVED_INT32, 0); },
                                 tamsaerr_attrReadonly, "setAttributeViInt32", "1150000");
    expectRefusedBeforeTheDevice([&] { session->setAttributeViInt32("", TAMSA_ATTR_SERIAL_NUMBER, 0); },
                                 tamsaerr_nsupAttr, "setAttributeViInt32", "1150001");

    // The frequency has to come back exactly. It is written through 0x200402 and read through
    // 0x200401, the reverse of the order most of the other pairs have.
    session->setAttributeViReal64("", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, 10e6);
    EXPECT_EQ(real64(TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY), 10e6);
}

}  // namespace
