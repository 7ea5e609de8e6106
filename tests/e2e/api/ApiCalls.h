/*
 * Turns the C interface into two tables that a test can loop over, so that functions with quite
 * different parameter lists are reached through one signature taking only a session. Each row
 * pairs a function's name with a small wrapper that supplies the fixed arguments, and with the
 * status expected back. The caller brings the session, runs a row's wrapper with it and compares
 * the result with that row's status. In one table the expected status differs between rows; in the
 * other it is the same throughout. Both are built on first use and are read-only from then on.
 */
#pragma once

// Every dispatcher and every stub of the C interface, called with zero values,
// empty texts and NULL pointers; from the public header only.

#include <vector>

#include "tamsa.h"

// A plain aggregate that the tables fill by position, so a field inserted before the last would
// shift every row, while one added at the end would be zero in rows that do not set it. The
// expected status belongs to the arguments fixed in the wrapper: whoever changes an argument in a
// row must work out its status again.
struct ApiCall {
    // Points to a string literal in every row, so it is never freed. Nothing ties it to the
    // function the wrapper calls: a row copied for another function needs the name changed in both
    // places, or a message built from this field names the wrong one.
    const char* name;
    // A bare function pointer is enough because the lambdas capture nothing; one that captured a
    // local would not convert, and its row would not compile. Whatever a call needs beyond the
    // session is therefore written inside the lambda. The wrapper keeps no state, so it can be run
    // repeatedly and with different sessions.
    ViStatus (*call)(ViSession vi);
    // What a print-only session answers to exactly these arguments.
    ViStatus printOnlyResult;
};

// A loop must compare with each row's own status, not with VI_SUCCESS. Three rows expect
// tamsaerr_invParameter: tamsa_self_test and the two GwTextHandle attribute calls. A NULL argument
// alone does not decide that, since tamsa_revision_query passes two and expects VI_SUCCESS. Two
// rows expect 1, tamsa_GetAttributeViString and tamsa_GetTimeReferenceNames, both with size 0 and
// no buffer. A positive status is no error, but a test for equality with VI_SUCCESS, which is 0,
// would reject it.
inline const std::vector<ApiCall>& dispatcherCalls() {
    // Built when the function first runs; other threads arriving meanwhile wait until it is
    // complete. The function is inline, so all source files that include this header share one
    // table. A loop over one session follows the row order: each connect comes before its
    // disconnect and tamsa_CreateClock before tamsa_ClearClock, while tamsa_ReadTriggerTimeStamp
    // comes after tamsa_DisableTimeStampTrigger.
    static const std::vector<ApiCall> calls = {
        {"tamsa_reset", [](ViSession vi) { return tamsa_reset(vi); }, VI_SUCCESS},
        {"tamsa_self_test", [](ViSession vi) { return tamsa_self_test(vi, nullptr, nullptr); }, tamsaerr_invParameter},
        {"tamsa_revision_query", [](ViSession vi) { return tamsa_revision_query(vi, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_GetAttributeViInt32", [](ViSession vi) { return tamsa_GetAttributeViInt32(vi, "", 0, nullptr); }, VI_SUCCESS},
        {"tamsa_SetAttributeViInt32", [](ViSession vi) { return tamsa_SetAttributeViInt32(vi, "", 0, 0); }, VI_SUCCESS},
        {"tamsa_GetAttributeViReal64", [](ViSession vi) { return tamsa_GetAttributeViReal64(vi, "", 0, nullptr); }, VI_SUCCESS},
        {"tamsa_SetAttributeViReal64", [](ViSession vi) { return tamsa_SetAttributeViReal64(vi, "", 0, 0); }, VI_SUCCESS},
        {"tamsa_GetAttributeViBoolean", [](ViSession vi) { return tamsa_GetAttributeViBoolean(vi, "", 0, nullptr); }, VI_SUCCESS},
        {"tamsa_SetAttributeViBoolean", [](ViSession vi) { return tamsa_SetAttributeViBoolean(vi, "", 0, 0); }, VI_SUCCESS},
        {"tamsa_GetAttributeViString", [](ViSession vi) { return tamsa_GetAttributeViString(vi, "", 0, 0, nullptr); }, 1},
        {"tamsa_SetAttributeViString", [](ViSession vi) { return tamsa_SetAttributeViString(vi, "", 0, ""); }, VI_SUCCESS},
        {"tamsa_GetAttributeGwTextHandle", [](ViSession vi) { return tamsa_GetAttributeGwTextHandle(vi, "", 0, nullptr); }, tamsaerr_invParameter},
        {"tamsa_SetAttributeGwTextHandle", [](ViSession vi) { return tamsa_SetAttributeGwTextHandle(vi, "", 0, nullptr); }, tamsaerr_invParameter},
        {"tamsa_GetTime", [](ViSession vi) { return tamsa_GetTime(vi, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_SetTime", [](ViSession vi) { return tamsa_SetTime(vi, 0, 0, 0, 0); }, VI_SUCCESS},
        {"tamsa_AdjustTime_beta", [](ViSession vi) { return tamsa_AdjustTime_beta(vi, 0, 0); }, VI_SUCCESS},
        {"tamsa_GetTimeReferenceNames", [](ViSession vi) { return tamsa_GetTimeReferenceNames(vi, 0, nullptr); }, 1},
        {"tamsa_PersistConfig", [](ViSession vi) { return tamsa_PersistConfig(vi); }, VI_SUCCESS},
        {"tamsa_SetTimeReferenceFreeRunning", [](ViSession vi) { return tamsa_SetTimeReferenceFreeRunning(vi); }, VI_SUCCESS},
        {"tamsa_SetTimeReferenceGPS", [](ViSession vi) { return tamsa_SetTimeReferenceGPS(vi); }, VI_SUCCESS},
        {"tamsa_SetTimeReferenceIRIG", [](ViSession vi) { return tamsa_SetTimeReferenceIRIG(vi, 0, ""); }, VI_SUCCESS},
        {"tamsa_SetTimeReferencePPS", [](ViSession vi) { return tamsa_SetTimeReferencePPS(vi, "", 0, 0, 0, 0); }, VI_SUCCESS},
        {"tamsa_SetTimeReference1588OrdinaryClock", [](ViSession vi) { return tamsa_SetTimeReference1588OrdinaryClock(vi); }, VI_SUCCESS},
        {"tamsa_SetTimeReference8021AS", [](ViSession vi) { return tamsa_SetTimeReference8021AS(vi); }, VI_SUCCESS},
        {"tamsa_Start1588", [](ViSession vi) { return tamsa_Start1588(vi); }, VI_SUCCESS},
        {"tamsa_Stop1588", [](ViSession vi) { return tamsa_Stop1588(vi); }, VI_SUCCESS},
        {"tamsa_Start8021AS", [](ViSession vi) { return tamsa_Start8021AS(vi); }, VI_SUCCESS},
        {"tamsa_Stop8021AS", [](ViSession vi) { return tamsa_Stop8021AS(vi); }, VI_SUCCESS},
        {"tamsa_ConnectTrigTerminals", [](ViSession vi) { return tamsa_ConnectTrigTerminals(vi, "", "", "", 0, 0); }, VI_SUCCESS},
        {"tamsa_DisconnectTrigTerminals", [](ViSession vi) { return tamsa_DisconnectTrigTerminals(vi, "", ""); }, VI_SUCCESS},
        {"tamsa_ConnectClkTerminals", [](ViSession vi) { return tamsa_ConnectClkTerminals(vi, "", ""); }, VI_SUCCESS},
        {"tamsa_DisconnectClkTerminals", [](ViSession vi) { return tamsa_DisconnectClkTerminals(vi, "", ""); }, VI_SUCCESS},
        {"tamsa_ConnectSWTrigToTerminal", [](ViSession vi) { return tamsa_ConnectSWTrigToTerminal(vi, "", "", "", 0, 0, 0); }, VI_SUCCESS},
        {"tamsa_DisconnectSWTrigFromTerminal", [](ViSession vi) { return tamsa_DisconnectSWTrigFromTerminal(vi, "", ""); }, VI_SUCCESS},
        {"tamsa_SendSoftwareTrigger", [](ViSession vi) { return tamsa_SendSoftwareTrigger(vi, ""); }, VI_SUCCESS},
        {"tamsa_CreateClock", [](ViSession vi) { return tamsa_CreateClock(vi, "", 0, 0, 0, 0, 0, 0, 0, 0); }, VI_SUCCESS},
        {"tamsa_ClearClock", [](ViSession vi) { return tamsa_ClearClock(vi, ""); }, VI_SUCCESS},
        {"tamsa_CreateFutureTimeEvent", [](ViSession vi) { return tamsa_CreateFutureTimeEvent(vi, "", 0, 0, 0, 0); }, VI_SUCCESS},
        {"tamsa_ClearFutureTimeEvents", [](ViSession vi) { return tamsa_ClearFutureTimeEvents(vi, ""); }, VI_SUCCESS},
        {"tamsa_EnableTimeStampTrigger", [](ViSession vi) { return tamsa_EnableTimeStampTrigger(vi, "", 0); }, VI_SUCCESS},
        {"tamsa_EnableTimeStampTriggerWithDecimation", [](ViSession vi) { return tamsa_EnableTimeStampTriggerWithDecimation(vi, "", 0, 0); }, VI_SUCCESS},
        {"tamsa_DisableTimeStampTrigger", [](ViSession vi) { return tamsa_DisableTimeStampTrigger(vi, ""); }, VI_SUCCESS},
        {"tamsa_ReadTriggerTimeStamp", [](ViSession vi) { return tamsa_ReadTriggerTimeStamp(vi, "", 0, nullptr, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_ReadMultipleTriggerTimeStamp", [](ViSession vi) { return tamsa_ReadMultipleTriggerTimeStamp(vi, "", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_EnableGPSTimestamping", [](ViSession vi) { return tamsa_EnableGPSTimestamping(vi); }, VI_SUCCESS},
        {"tamsa_DisableGPSTimestamping", [](ViSession vi) { return tamsa_DisableGPSTimestamping(vi); }, VI_SUCCESS},
        {"tamsa_ReadLastGPSTimestamp", [](ViSession vi) { return tamsa_ReadLastGPSTimestamp(vi, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_EnableIRIGTimestamping", [](ViSession vi) { return tamsa_EnableIRIGTimestamping(vi, 0, ""); }, VI_SUCCESS},
        {"tamsa_DisableIRIGTimestamping", [](ViSession vi) { return tamsa_DisableIRIGTimestamping(vi, ""); }, VI_SUCCESS},
        {"tamsa_ReadLastIRIGTimestamp", [](ViSession vi) { return tamsa_ReadLastIRIGTimestamp(vi, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_GetLocation", [](ViSession vi) { return tamsa_GetLocation(vi, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_GetVelocity", [](ViSession vi) { return tamsa_GetVelocity(vi, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_MeasureFrequency", [](ViSession vi) { return tamsa_MeasureFrequency(vi, "", 0, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_MeasureFrequencyEx", [](ViSession vi) { return tamsa_MeasureFrequencyEx(vi, "", 0, 0, nullptr, nullptr, nullptr); }, VI_SUCCESS},
        {"tamsa_ResetFrequency", [](ViSession vi) { return tamsa_ResetFrequency(vi); }, VI_SUCCESS},
        {"tamsa_ReadCurrentTemperature", [](ViSession vi) { return tamsa_ReadCurrentTemperature(vi, nullptr); }, VI_SUCCESS},
        {"tamsa_GetExtCalLastTemp", [](ViSession vi) { return tamsa_GetExtCalLastTemp(vi, nullptr); }, VI_SUCCESS},
        {"tamsa_GetExtCalLastDateAndTime", [](ViSession vi) { return tamsa_GetExtCalLastDateAndTime(vi, nullptr, nullptr, nullptr, nullptr, nullptr); }, VI_SUCCESS},
    };
    // The reference holds until static objects are destroyed at exit. As the vector is const and
    // never resized, pointers to its rows stay good just as long.
    return calls;
}

// Every row expects tamsaerr_featureNotSupported whatever it passes: tamsa_CalGetOscillatorVoltage
// with a NULL output and tamsa_StartPTP with numbers alone are to answer alike. A NULL here does
// not lead to tamsaerr_invParameter, as it does for tamsa_self_test. A function that gains a
// working body belongs in dispatcherCalls, with the status its arguments then give.
inline const std::vector<ApiCall>& stubCalls() {
    // A different object from the static of the same name in dispatcherCalls, so either table can
    // be used without building the other. Each row spells out its status, which lets the same
    // comparison serve both tables.
    static const std::vector<ApiCall> calls = {
        {"tamsa_CalAdjustClk10PhaseVoltage", [](ViSession vi) { return tamsa_CalAdjustClk10PhaseVoltage(vi, 0, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalAdjustDDSInitialPhase", [](ViSession vi) { return tamsa_CalAdjustDDSInitialPhase(vi, 0, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalAdjustDDSStartPulsePhaseVoltage", [](ViSession vi) { return tamsa_CalAdjustDDSStartPulsePhaseVoltage(vi, 0, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalAdjustOscillatorVoltage", [](ViSession vi) { return tamsa_CalAdjustOscillatorVoltage(vi, 0, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalGetClk10PhaseVoltage", [](ViSession vi) { return tamsa_CalGetClk10PhaseVoltage(vi, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalGetDDSInitialPhase", [](ViSession vi) { return tamsa_CalGetDDSInitialPhase(vi, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalGetDDSStartPulsePhaseVoltage", [](ViSession vi) { return tamsa_CalGetDDSStartPulsePhaseVoltage(vi, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_CalGetOscillatorVoltage", [](ViSession vi) { return tamsa_CalGetOscillatorVoltage(vi, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_ChangeExtCalPassword", [](ViSession vi) { return tamsa_ChangeExtCalPassword(vi, "", ""); }, tamsaerr_featureNotSupported},
        {"tamsa_InitExtCal", [](ViSession vi) { return tamsa_InitExtCal(vi, ""); }, tamsaerr_featureNotSupported},
        {"tamsa_CloseExtCal", [](ViSession vi) { return tamsa_CloseExtCal(vi, 0); }, tamsaerr_featureNotSupported},
        {"tamsa_GetExtCalRecommendedInterval", [](ViSession vi) { return tamsa_GetExtCalRecommendedInterval(vi, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_ConfigureFPGA", [](ViSession vi) { return tamsa_ConfigureFPGA(vi, ""); }, tamsaerr_featureNotSupported},
        {"tamsa_DownloadFPGABitArray", [](ViSession vi) { return tamsa_DownloadFPGABitArray(vi, nullptr, 0); }, tamsaerr_featureNotSupported},
        {"tamsa_ConfigureLogicBlock", [](ViSession vi) { return tamsa_ConfigureLogicBlock(vi, "", 0, 0, 0); }, tamsaerr_featureNotSupported},
        {"tamsa_ProgramLogicBlock", [](ViSession vi) { return tamsa_ProgramLogicBlock(vi, "", 0, 0, 0); }, tamsaerr_featureNotSupported},
        {"tamsa_GetLogicBlockConfiguration", [](ViSession vi) { return tamsa_GetLogicBlockConfiguration(vi, "", nullptr, nullptr, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_ReserveLogicBlock", [](ViSession vi) { return tamsa_ReserveLogicBlock(vi, ""); }, tamsaerr_featureNotSupported},
        {"tamsa_UnreserveLogicBlock", [](ViSession vi) { return tamsa_UnreserveLogicBlock(vi, ""); }, tamsaerr_featureNotSupported},
        {"tamsa_GetLogicBlockReservationStatus", [](ViSession vi) { return tamsa_GetLogicBlockReservationStatus(vi, "", nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_StartPTP", [](ViSession vi) { return tamsa_StartPTP(vi, 0, 0, 0, 0); }, tamsaerr_featureNotSupported},
        {"tamsa_StopPTP", [](ViSession vi) { return tamsa_StopPTP(vi); }, tamsaerr_featureNotSupported},
        {"tamsa_Get1588Time", [](ViSession vi) { return tamsa_Get1588Time(vi, nullptr, nullptr, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_GetSWTrigConnectionInfo", [](ViSession vi) { return tamsa_GetSWTrigConnectionInfo(vi, "", nullptr, nullptr, nullptr, nullptr, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_GetTrigTerminalConnectionInfo", [](ViSession vi) { return tamsa_GetTrigTerminalConnectionInfo(vi, "", nullptr, nullptr, nullptr, nullptr); }, tamsaerr_featureNotSupported},
        {"tamsa_GetClkTerminalConnectionInfo", [](ViSession vi) { return tamsa_GetClkTerminalConnectionInfo(vi, "", nullptr); }, tamsaerr_featureNotSupported},
    };
    // Bind the result to a const reference: plain auto would copy the whole vector, though the
    // copied rows would still work, as they hold only pointers and a status.
    return calls;
}
