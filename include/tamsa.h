/*
 * libtamsa: the C interface of the timing-and-synchronisation driver.
 *
 * Open a session with tamsa_init on a resource name ("SyncTestInternal___",
 * "system", a "sync://" name, a device alias or a PXI instrument descriptor),
 * pass the handle it gives to every other function, end it with tamsa_close.
 * Every function returns a ViStatus: 0 is success, a negative value an error,
 * a positive value a warning; tamsa_error_message gives the text of a status.
 *
 * Texts passed in are NUL-terminated and only read; the library keeps no
 * pointer to them after the call returns.
 */
#ifndef TAMSA_H
#define TAMSA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- VISA scalar types ------------------------------------------------ */

typedef int32_t ViStatus;
typedef uint32_t ViSession;
typedef uint32_t ViAttr;
typedef uint16_t ViBoolean;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef uint64_t ViUInt64;
typedef uint8_t ViUInt8;
typedef double ViReal64;
typedef char ViChar;
typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)
#define VI_SUCCESS ((ViStatus)0)

/* The graphical environment's counted text: a byte count followed by that
 * many bytes, without a terminating NUL. A GwTextHandle refers to such a
 * block; blocks are allocated and resized by the environment only. */
typedef struct GwTextBlock {
    ViInt32 count;
    ViChar text[1];
} GwTextBlock;
typedef GwTextBlock** GwTextHandle;

/* Procedure that tamsa_GWInit registers with the environment's runtime; it
 * closes the session whose handle it is given. */
typedef ViStatus (*tamsa_CleanupProc)(uintptr_t session);

/* ---- Status codes ----------------------------------------------------- */

#define TAMSA_ERROR_BASE_ ((ViStatus)(-2147483647 - 1))
#define TAMSA_WARNING_BASE_ ((ViStatus)0)

/* Warnings. */
#define tamsaerr_warn_networkClientInProgress (TAMSA_WARNING_BASE_ + 0x3FFA4064)

/* Errors in the VISA range. */
#define tamsaerr_invParameter (TAMSA_ERROR_BASE_ + 0x3FFF0078)
#define tamsaerr_destTerminalInUse (TAMSA_ERROR_BASE_ + 0x3FFF0042)
#define tamsaerr_allocationFailed (TAMSA_ERROR_BASE_ + 0x3FFF003C)
#define tamsaerr_attrReadonly (TAMSA_ERROR_BASE_ + 0x3FFF001F)
#define tamsaerr_nsupAttr (TAMSA_ERROR_BASE_ + 0x3FFF001D)
#define tamsaerr_invalidObject (TAMSA_ERROR_BASE_ + 0x3FFF000E)

/* Errors of the driver. */
#define tamsaerr_trAttrNotFound (TAMSA_ERROR_BASE_ + 0x3FFA406E)
#define tamsaerr_remoteDeviceResourceNotFound (TAMSA_ERROR_BASE_ + 0x3FFA406C)
#define tamsaerr_invalidResourceNameFormat (TAMSA_ERROR_BASE_ + 0x3FFA406A)
#define tamsaerr_libLoadFailure (TAMSA_ERROR_BASE_ + 0x3FFA4069)
#define tamsaerr_remoteDeviceCommunicationFailure (TAMSA_ERROR_BASE_ + 0x3FFA4068)
#define tamsaerr_trInstanceNotFound (TAMSA_ERROR_BASE_ + 0x3FFA4066)
#define tamsaerr_trTypeMismatch (TAMSA_ERROR_BASE_ + 0x3FFA4065)
#define tamsaerr_timeSnapped (TAMSA_ERROR_BASE_ + 0x3FFA4064)
#define tamsaerr_clockPeriodTooLarge (TAMSA_ERROR_BASE_ + 0x3FFA405D)
#define tamsaerr_clockPeriodTooShort (TAMSA_ERROR_BASE_ + 0x3FFA4058)
#define tamsaerr_terminalNotSpecified (TAMSA_ERROR_BASE_ + 0x3FFA404E)
#define tamsaerr_swBufferFull (TAMSA_ERROR_BASE_ + 0x3FFA404A)
#define tamsaerr_rsrcNotReserved (TAMSA_ERROR_BASE_ + 0x3FFA4048)
#define tamsaerr_rsrcReserved (TAMSA_ERROR_BASE_ + 0x3FFA4047)
#define tamsaerr_rsrcUnavailable (TAMSA_ERROR_BASE_ + 0x3FFA4046)
#define tamsaerr_terminalInvalid (TAMSA_ERROR_BASE_ + 0x3FFA4036)
#define tamsaerr_syncClkInvalid (TAMSA_ERROR_BASE_ + 0x3FFA4035)
#define tamsaerr_destTerminalInvalid (TAMSA_ERROR_BASE_ + 0x3FFA4033)
#define tamsaerr_srcTerminalInvalid (TAMSA_ERROR_BASE_ + 0x3FFA4032)
#define tamsaerr_ddsSyncClkComboInvalid (TAMSA_ERROR_BASE_ + 0x3FFA402B)
#define tamsaerr_overflow (TAMSA_ERROR_BASE_ + 0x3FFA4019)
#define tamsaerr_deviceNotFound (TAMSA_ERROR_BASE_ + 0x3FFA4016)
#define tamsaerr_readFailure (TAMSA_ERROR_BASE_ + 0x3FFA4014)
#define tamsaerr_driverTimeout (TAMSA_ERROR_BASE_ + 0x3FFA400B)
#define tamsaerr_invalidType (TAMSA_ERROR_BASE_ + 0x3FFA4008)
#define tamsaerr_resetNotSupported (TAMSA_ERROR_BASE_ + 0x3FFA4007)
#define tamsaerr_internalSoftware (TAMSA_ERROR_BASE_ + 0x3FFA4005)
#define tamsaerr_featureNotSupported (TAMSA_ERROR_BASE_ + 0x3FFA4003)

/* ---- Session life cycle and utilities --------------------------------- */

ViStatus tamsa_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi);
ViStatus tamsa_initAdvanced(ViConstRsrc resourceName, ViBoolean idQuery, ViConstString options,
                            ViInt32 reset, ViSession* vi);
ViStatus tamsa_GWInit(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi);
ViStatus tamsa_GWInitAdvanced(ViConstRsrc resourceName, ViBoolean idQuery, ViConstString options,
                              ViInt32 reset, ViSession* vi);
ViStatus tamsa_close(ViSession vi);
ViStatus tamsa_GWClose(ViSession vi);
ViStatus tamsa_reset(ViSession vi);
ViStatus tamsa_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[256]);
ViStatus tamsa_revision_query(ViSession vi, ViChar driverRevision[256], ViChar firmwareRevision[256]);
/* errorMessage: at least 256 bytes. */
ViStatus tamsa_error_message(ViSession vi, ViStatus statusCode, ViChar errorMessage[256]);
ViStatus tamsa_GetErrorInfo(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar* description);

/* ---- Attributes --------------------------------------------------------
 * Text results: with bufferSize 0 and no buffer the call returns the size
 * the text needs (its length plus the NUL) as a positive status; otherwise
 * the buffer receives the text and NUL bytes up to bufferSize. */

ViStatus tamsa_GetAttributeViInt32(ViSession vi, ViConstString activeItem, ViAttr attribute, ViInt32* value);
ViStatus tamsa_SetAttributeViInt32(ViSession vi, ViConstString activeItem, ViAttr attribute, ViInt32 value);
ViStatus tamsa_GetAttributeViReal64(ViSession vi, ViConstString activeItem, ViAttr attribute, ViReal64* value);
ViStatus tamsa_SetAttributeViReal64(ViSession vi, ViConstString activeItem, ViAttr attribute, ViReal64 value);
ViStatus tamsa_GetAttributeViBoolean(ViSession vi, ViConstString activeItem, ViAttr attribute, ViBoolean* value);
ViStatus tamsa_SetAttributeViBoolean(ViSession vi, ViConstString activeItem, ViAttr attribute, ViBoolean value);
ViStatus tamsa_GetAttributeViString(ViSession vi, ViConstString terminalName, ViAttr attribute,
                                    ViInt32 bufferSize, ViChar* value);
ViStatus tamsa_SetAttributeViString(ViSession vi, ViConstString activeItem, ViAttr attribute, ViConstString value);
ViStatus tamsa_GetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute, GwTextHandle* value);
ViStatus tamsa_SetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute, GwTextHandle* value);
/* No session has ViSession-valued attributes: these return 0 and read nothing. */
ViStatus tamsa_GetAttributeViSession(ViSession vi, ViConstString activeItem, ViAttr attribute, ViSession* value);
ViStatus tamsa_SetAttributeViSession(ViSession vi, ViConstString activeItem, ViAttr attribute, ViSession value);

/* ---- Time and time references ----------------------------------------- */

ViStatus tamsa_GetTime(ViSession vi, ViUInt32* timeSeconds, ViUInt32* timeNanoseconds,
                       ViUInt16* timeFractionalNanoseconds);
ViStatus tamsa_SetTime(ViSession vi, ViInt32 timeSource, ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                       ViUInt16 timeFractionalNanoseconds);
ViStatus tamsa_AdjustTime_beta(ViSession vi, ViUInt64 timeReferenceNanos, ViUInt64 timeKeeperNanos);
ViStatus tamsa_GetTimeReferenceNames(ViSession vi, ViInt32 bufferSize, ViChar* names);
ViStatus tamsa_PersistConfig(ViSession vi);
ViStatus tamsa_SetTimeReferenceFreeRunning(ViSession vi);
ViStatus tamsa_SetTimeReferenceGPS(ViSession vi);
ViStatus tamsa_SetTimeReferenceIRIG(ViSession vi, ViInt32 irigType, ViConstString terminalName);
ViStatus tamsa_SetTimeReferencePPS(ViSession vi, ViConstString terminalName, ViBoolean useManualTime,
                                   ViUInt32 initialTimeSeconds, ViUInt32 initialTimeNanoseconds,
                                   ViUInt16 initialTimeFractionalNanoseconds);
ViStatus tamsa_SetTimeReference1588OrdinaryClock(ViSession vi);
ViStatus tamsa_SetTimeReference8021AS(ViSession vi);
ViStatus tamsa_Start1588(ViSession vi);
ViStatus tamsa_Stop1588(ViSession vi);
ViStatus tamsa_Start8021AS(ViSession vi);
ViStatus tamsa_Stop8021AS(ViSession vi);

/* ---- Terminals and routes --------------------------------------------- */

ViStatus tamsa_ConnectTrigTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal,
                                    ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge);
ViStatus tamsa_DisconnectTrigTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_ConnectClkTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_DisconnectClkTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_ConnectSWTrigToTerminal(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal,
                                       ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge,
                                       ViReal64 delay);
ViStatus tamsa_DisconnectSWTrigFromTerminal(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_SendSoftwareTrigger(ViSession vi, ViConstString srcTerminal);

/* ---- Clocks and future time events ------------------------------------ */

ViStatus tamsa_CreateClock(ViSession vi, ViConstString terminal, ViUInt32 highTicks, ViUInt32 lowTicks,
                           ViUInt32 startTimeSeconds, ViUInt32 startTimeNanoseconds,
                           ViUInt16 startTimeFractionalNanoseconds, ViUInt32 stopTimeSeconds,
                           ViUInt32 stopTimeNanoseconds, ViUInt16 stopTimeFractionalNanoseconds);
ViStatus tamsa_ClearClock(ViSession vi, ViConstString terminal);
ViStatus tamsa_CreateFutureTimeEvent(ViSession vi, ViConstString terminal, ViInt32 outputLevel,
                                     ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                                     ViUInt16 timeFractionalNanoseconds);
ViStatus tamsa_ClearFutureTimeEvents(ViSession vi, ViConstString terminal);

/* ---- Trigger time stamps ---------------------------------------------- */

ViStatus tamsa_EnableTimeStampTrigger(ViSession vi, ViConstString terminal, ViInt32 activeEdge);
ViStatus tamsa_EnableTimeStampTriggerWithDecimation(ViSession vi, ViConstString terminal, ViInt32 activeEdge,
                                                    ViUInt32 decimationCount);
ViStatus tamsa_DisableTimeStampTrigger(ViSession vi, ViConstString terminal);
ViStatus tamsa_ReadTriggerTimeStamp(ViSession vi, ViConstString terminal, ViReal64 timeout,
                                    ViUInt32* timeSeconds, ViUInt32* timeNanoseconds,
                                    ViUInt16* timeFractionalNanoseconds, ViInt32* detectedEdge);
ViStatus tamsa_ReadMultipleTriggerTimeStamp(ViSession vi, ViConstString terminal, ViUInt32 timestampsToRead,
                                            ViReal64 timeout, ViUInt32 timeSecondsBuffer[],
                                            ViUInt32 timeNanosecondsBuffer[],
                                            ViUInt16 timeFractionalNanosecondsBuffer[],
                                            ViInt32 detectedEdgeBuffer[], ViUInt32* timestampsRead);

/* ---- GPS and IRIG-B --------------------------------------------------- */

ViStatus tamsa_EnableGPSTimestamping(ViSession vi);
ViStatus tamsa_DisableGPSTimestamping(ViSession vi);
ViStatus tamsa_ReadLastGPSTimestamp(ViSession vi, ViUInt32* timestampSeconds, ViUInt32* timestampNanoseconds,
                                    ViUInt16* timestampFractionalNanoseconds, ViUInt32* gpsSeconds,
                                    ViUInt32* gpsNanoseconds, ViUInt16* gpsFractionalNanoseconds);
ViStatus tamsa_EnableIRIGTimestamping(ViSession vi, ViInt32 irigType, ViConstString terminalName);
ViStatus tamsa_DisableIRIGTimestamping(ViSession vi, ViConstString terminalName);
ViStatus tamsa_ReadLastIRIGTimestamp(ViSession vi, ViConstString terminal, ViUInt32* timestampSeconds,
                                     ViUInt32* timestampNanoseconds, ViUInt16* timestampFractionalNanoseconds,
                                     ViUInt32* irigbSeconds, ViUInt32* irigbNanoseconds,
                                     ViUInt16* irigbFractionalNanoseconds);

/* ---- Location, frequency and temperature ------------------------------ */

ViStatus tamsa_GetLocation(ViSession vi, ViReal64* latitude, ViReal64* longitude, ViReal64* altitude);
ViStatus tamsa_GetVelocity(ViSession vi, ViReal64* eastVelocity, ViReal64* northVelocity, ViReal64* upVelocity);
ViStatus tamsa_MeasureFrequency(ViSession vi, ViConstString srcTerminal, ViReal64 duration,
                                ViReal64* actualDuration, ViReal64* frequency, ViReal64* error);
ViStatus tamsa_MeasureFrequencyEx(ViSession vi, ViConstString srcTerminal, ViReal64 duration,
                                  ViUInt32 decimationCount, ViReal64* actualDuration, ViReal64* frequency,
                                  ViReal64* frequencyError);
ViStatus tamsa_ResetFrequency(ViSession vi);
ViStatus tamsa_ReadCurrentTemperature(ViSession vi, ViReal64* temperature);
ViStatus tamsa_GetExtCalLastTemp(ViSession vi, ViReal64* temp);
ViStatus tamsa_GetExtCalLastDateAndTime(ViSession vi, ViInt32* year, ViInt32* month, ViInt32* day,
                                        ViInt32* hour, ViInt32* minute);

/* ---- Not supported: these return tamsaerr_featureNotSupported and read
 * none of their arguments. --------------------------------------------- */

ViStatus tamsa_CalAdjustClk10PhaseVoltage(ViSession vi, ViReal64 measuredVoltage, ViReal64* oldVoltage);
ViStatus tamsa_CalAdjustDDSInitialPhase(ViSession vi, ViReal64 measuredPhase, ViReal64* oldPhase);
ViStatus tamsa_CalAdjustDDSStartPulsePhaseVoltage(ViSession vi, ViReal64 measuredVoltage, ViReal64* oldVoltage);
ViStatus tamsa_CalAdjustOscillatorVoltage(ViSession vi, ViReal64 measuredVoltage, ViReal64* oldVoltage);
ViStatus tamsa_CalGetClk10PhaseVoltage(ViSession vi, ViReal64* voltage);
ViStatus tamsa_CalGetDDSInitialPhase(ViSession vi, ViReal64* phase);
ViStatus tamsa_CalGetDDSStartPulsePhaseVoltage(ViSession vi, ViReal64* voltage);
ViStatus tamsa_CalGetOscillatorVoltage(ViSession vi, ViReal64* voltage);
ViStatus tamsa_ChangeExtCalPassword(ViSession vi, ViConstString oldPassword, ViConstString newPassword);
ViStatus tamsa_InitExtCal(ViSession vi, ViConstString password);
ViStatus tamsa_CloseExtCal(ViSession vi, ViInt32 action);
ViStatus tamsa_GetExtCalRecommendedInterval(ViSession vi, ViInt32* months);
ViStatus tamsa_ConfigureFPGA(ViSession vi, ViConstString fpgaProgramPath);
ViStatus tamsa_DownloadFPGABitArray(ViSession vi, const ViUInt8* bitArray, ViInt32 bitArraySize);
ViStatus tamsa_ConfigureLogicBlock(ViSession vi, ViConstString logicBlock, ViUInt32 operation,
                                   ViUInt32 dStarCMask, ViUInt32 pfiMask);
ViStatus tamsa_ProgramLogicBlock(ViSession vi, ViConstString logicBlock, ViUInt32 operation,
                                 ViUInt32 dStarCMask, ViUInt32 pfiMask);
ViStatus tamsa_GetLogicBlockConfiguration(ViSession vi, ViConstString logicBlock, ViUInt32* operation,
                                          ViUInt32* dStarCMask, ViUInt32* pfiMask);
ViStatus tamsa_ReserveLogicBlock(ViSession vi, ViConstString logicBlock);
ViStatus tamsa_UnreserveLogicBlock(ViSession vi, ViConstString logicBlock);
ViStatus tamsa_GetLogicBlockReservationStatus(ViSession vi, ViConstString logicBlock, ViInt32* reservationStatus);
ViStatus tamsa_StartPTP(ViSession vi, ViInt32 initialTimeSource, ViUInt32 initialTimeSeconds,
                        ViUInt32 initialTimeNanoseconds, ViUInt16 initialTimeFractionalNanoseconds);
ViStatus tamsa_StopPTP(ViSession vi);
ViStatus tamsa_Get1588Time(ViSession vi, ViUInt32* timeSeconds, ViUInt32* timeNanoseconds,
                           ViUInt16* timeFractionalNanoseconds);
ViStatus tamsa_GetSWTrigConnectionInfo(ViSession vi, ViConstString destTerminal, ViChar srcTerminal[256],
                                       ViChar syncClk[256], ViInt32* invert, ViInt32* updateEdge,
                                       ViReal64* delay);
ViStatus tamsa_GetTrigTerminalConnectionInfo(ViSession vi, ViConstString destTerminal, ViChar srcTerminal[256],
                                             ViChar syncClock[256], ViInt32* invert, ViInt32* updateEdge);
ViStatus tamsa_GetClkTerminalConnectionInfo(ViSession vi, ViConstString destTerminal, ViChar srcTerminal[256]);

#ifdef __cplusplus
}
#endif

#endif /* TAMSA_H */
