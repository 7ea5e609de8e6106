// Every operation of the print-only session prints its name and its
// parameters' labels in the documented order.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PrintCapture.h"
#include "api/SessionDebugPrintOnly.h"

namespace {

// "operation: label label ..." for each operation but selfTest, in slot order.
const char* const kDocumentedOperations = R"(
start8021AS:
getAttributeViBoolean: activeItem attribute value
persistConfig:
getTime: timeSeconds timeNanoseconds timeFractionalNanoseconds
changeExtCalPassword: oldPassword newPassword
revisionQuery: driverRevision firmwareRevision
getAttributeGwTextHandle: activeItem attribute value
reserveLogicBlock: logicBlock
resetFrequency:
calAdjustDDSInitialPhase: measuredPhase oldPhase
getExtCalRecommendedInterval: months
readLastIRIGTimestamp: terminal timestampSeconds timestampNanoseconds timestampFractionalNanoseconds irigbSeconds irigbNanoseconds irigbFractionalNanoseconds
getTimeReferenceNames: valueString
clearClock: terminal
connectSWTrigToTerminal: srcTerminal destTerminal syncClock invert updateEdge delay
calAdjustDDSStartPulsePhaseVoltage: measuredVoltage oldVoltage
configureFPGA: fpgaProgramPath
setTimeReferencePPS: terminalName useManualTime initialTimeSeconds initialTimeNanoseconds initialTimeFractionalNanoseconds
getVelocity: eastVelocity northVelocity upVelocity
sendSoftwareTrigger: srcTerminal
setTimeReferenceGPS:
adjustTimeBeta: timeReferenceNanos timeKeeperNanos
disableTimeStampTrigger: terminal
readTriggerTimeStamp: terminal timeout timeSeconds timeNanoseconds timeFractionalNanoseconds detectedEdge
createClock: terminal highTicks lowTicks startTimeSeconds startTimeNanoseconds startTimeFractionalNanoseconds stopTimeSeconds stopTimeNanoseconds stopTimeFractionalNanoseconds
createFutureTimeEvent: terminal outputLevel timeSeconds timeNanoseconds timeFractionalNanoseconds
calGetOscillatorVoltage: voltage
stop8021AS:
getLogicBlockReservationStatus: logicBlock reservationStatus
calAdjustOscillatorVoltage: measuredVoltage oldVoltage
disconnectTrigTerminals: srcTerminal destTerminal
setAttributeViString: activeItem attribute value
setTimeReferenceFreeRunning:
getSWTrigConnectionInfo: destTerminal srcTerminal syncClk invert updateEdge delay
readCurrentTemperature: temperature
get1588Time: timeSeconds timeNanoseconds timeFractionalNanoseconds
setTimeReferenceIRIG: irigType terminalName
enableTimeStampTriggerWithDecimation: terminal activeEdge decimationCount
unreserveLogicBlock: logicBlock
getLocation: latitude longitude altitude
calGetDDSInitialPhase: phase
getExtCalLastTemp: temp
getAttributeViInt32: activeItem attribute value
stop1588:
setAttributeGwTextHandle: activeItem attribute value
startPTP: initialTimeSource initialTimeSeconds initialTimeNanoseconds initialTimeFractionalNanoseconds
setAttributeViBoolean: activeItem attribute value
initExtCal: password
setAttributeViReal64: activeItem attribute value
stopPTP:
enableTimeStampTrigger: terminal activeEdge
readMultipleTriggerTimeStamp: terminal timestampsToRead timeout timeSecondsBuffer timeNanosecondsBuffer timeFractionalNanosecondsBuffer detectedEdgeBuffer timestampsRead
setAttributeViInt32: activeItem attribute value
getTrigTerminalConnectionInfo: destTerminal srcTerminal syncClock invert updateEdge
setTime: timeSource timeSeconds timeNanoseconds timeFractionalNanoseconds
enableGPSTimestamping:
connectTrigTerminals: srcTerminal destTerminal syncClock invert updateEdge
closeExtCal: action
setTimeReference1588OrdinaryClock:
calGetDDSStartPulsePhaseVoltage: voltage
measureFrequencyEx: srcTerminal duration decimationCount actualDuration frequency frequencyError
readLastGPSTimestamp: timestampSeconds timestampNanoseconds timestampFractionalNanoseconds gpsSeconds gpsNanoseconds gpsFractionalNanoseconds
measureFrequency: srcTerminal duration actualDuration frequency error
disableIRIGTimestamping: terminalName
calGetClk10PhaseVoltage: voltage
reset:
getAttributeViReal64: activeItem attribute value
calAdjustClk10PhaseVoltage: measuredVoltage oldVoltage
disconnectClkTerminals: srcTerminal destTerminal
getLogicBlockConfiguration: logicBlock operation dStarCMask pfiMask
enableIRIGTimestamping: irigType terminalName
getAttributeViString: terminalName attribute valueString
configureLogicBlock: logicBlock operation dStarCMask pfiMask
getClkTerminalConnectionInfo: destTerminal srcTerminal
setTimeReference8021AS:
clearFutureTimeEvents: terminal
connectClkTerminals: srcTerminal destTerminal
getExtCalLastDateAndTime: year month day hour minute
disconnectSWTrigFromTerminal: srcTerminal destTerminal
start1588:
programLogicBlock: logicBlock operation dStarCMask pfiMask
downloadFPGABitArray: bitArray bitArraySize
disableGPSTimestamping:
)";

// Calls every operation with zero values, the text "t" and NULL pointers.
std::vector<std::string> callEveryOperation(tamsa::Session& session) {
    // Filled as the operation list below expands, each name added after its call has returned, so
    // the order is that of the list.
    std::vector<std::string> called;
    // Stands in for each RESULT parameter. Those parameters bind to a std::string reference, so
    // the macro has to name a variable and cannot pass a temporary.
    std::string text;
// One macro per parameter kind follows, each reached by pasting the kind onto TAMSA_TEST_ARG_.
// This one gives a zero of the parameter's own type, whichever type the list names.
#define TAMSA_TEST_ARG_VALUE(type) type{}
#define TAMSA_TEST_ARG_TEXT(type) "t"
#define TAMSA_TEST_ARG_PASSWORD(type) "p"
// Null is enough for outputs, data and handles, since the print-only session shows a pointer's
// value and does not read or write through it.
#define TAMSA_TEST_ARG_OUT(type) nullptr
#define TAMSA_TEST_ARG_DATA(type) nullptr
#define TAMSA_TEST_ARG_HANDLE(type) nullptr
#define TAMSA_TEST_ARG_RESULT(type) text
// The comma goes in front of each argument but the first, because BOOST_PP_COMMA_IF yields nothing
// for index 0. A TEXT parameter followed by a ViUInt32 VALUE thus becomes "t", ViUInt32{}, and an
// empty list gives an empty call.
#define TAMSA_TEST_ARG_(i, data, name, kind, type) BOOST_PP_COMMA_IF(i) TAMSA_TEST_ARG_##kind(type)
// Expands to two statements: the call itself, then the record of its name, which #name turns into
// a string.
#define TAMSA_TEST_CALL_FEATURE(name, params) session.name(TAMSA_FOR_PARAMS(TAMSA_TEST_ARG_, ~, params)); called.push_back(#name);
// The fallback column tells how the base class answers, which makes no difference here: FEATURE,
// ATTRIBUTE and REQUIRED operations are all called alike.
#define TAMSA_TEST_CALL_ATTRIBUTE TAMSA_TEST_CALL_FEATURE
#define TAMSA_TEST_CALL_REQUIRED TAMSA_TEST_CALL_FEATURE
// Expands to nothing, because the self test prints nothing in this session and the documented list
// leaves it out.
#define TAMSA_TEST_CALL_SELFTEST(name, params)
// Must be defined before the include, which expands it for the operations listed there, and
// undefined afterwards so that the list can be included again with another meaning. The fallback
// word selects one of the four call macros above.
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_TEST_CALL_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION
    return called;
}

// Turns the captured messages back into the text form of kDocumentedOperations and compares the
// two as a whole. An operation added to the list, renamed or moved, or a parameter relabelled,
// therefore needs the same change in the documented text.
TEST(PrintOnlyOperations, EveryOperationPrintsItsParameterLabelsInOrder) {
    // Created before the capture, so the lines of its constructor are not recorded. The capture is
    // destroyed first, which keeps the destructor's lines out as well.
    tamsa::SessionDebugPrintOnly session;
    PrintCapture capture;
    callEveryOperation(session);

    // Rebuild "operation: labels" from the printed lines, after the
    // newline that the documented list opens with.
    std::ostringstream printed;
    printed << '\n';
    // Name of the operation whose scope was opened last, kept to check the closing line against.
    std::string open;
    for (const std::string& message : capture.messages()) {
        // rfind with position 0 matches only at the start, so this is a prefix test. "{
        // clearClock", "terminal: t", "} clearClock" come out as "clearClock: terminal" and a line
        // end.
        if (message.rfind("{ ", 0) == 0) {
            open = message.substr(2);
            printed << open << ":";
        } else if (message.rfind("} ", 0) == 0) {
            // A scope closed by an exception, which puts a remark before the name, fails here, and
            // so does an outer scope closed after a nested one.
            EXPECT_EQ(message.substr(2), open);
            printed << "\n";
        } else {
            // The first ": " ends the label, so a value that contains the same characters does no
            // harm.
            const auto colon = message.find(": ");
            ASSERT_NE(colon, std::string::npos) << message;
            printed << " " << message.substr(0, colon);
        }
    }
    // One comparison covers names, labels and both orders; a difference shows up as a line diff in
    // the failure output.
    EXPECT_EQ(printed.str(), kDocumentedOperations);
}

}  // namespace
