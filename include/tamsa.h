/*
 * libtamsa: the C interface of the timing-and-synchronisation driver.
 *
 * Open a session with tamsa_init on a resource name ("SyncTestInternal___",
 * "system", a "sync://" name, a device alias or a PXI instrument descriptor),
 * pass the handle it gives to every other function, end it with tamsa_close.
 * Every function returns a ViStatus: 0 is success, a negative value an error,
 * a positive value a warning; tamsa_error_message gives the text of a status.
 *
 * A handle that is 0, was closed or was never opened is refused with
 * tamsaerr_invalidObject by every function that reaches a session: all but
 * the four init functions, tamsa_close and tamsa_GWClose (which return 0
 * for such a handle), tamsa_error_message, tamsa_GetErrorInfo, the two
 * ViSession attribute functions and those that are not supported.
 *
 * An output pointer that is NULL is refused with tamsaerr_invParameter by
 * every function a session serves, on every session but the print-only
 * one (below), which writes no output; its self test refuses it too.
 *
 * "SyncTestInternal___", like a device the configuration holds as
 * simulated, opens the print-only test session, which stands for no
 * device: every operation on it prints the call with its arguments on
 * standard error and returns 0 without writing any output argument; a
 * tamsa_GetTime, say, leaves the caller's variables as they were. These
 * still write: tamsa_init the handle; tamsa_self_test, which prints
 * nothing, 0 and "Self test passed", as on every session;
 * tamsa_GetAttributeViString and tamsa_GetTimeReferenceNames the empty
 * text, by the rule of text results below (a size query returns 1); in the
 * graphical environment tamsa_GetAttributeGwTextHandle the empty counted
 * text; tamsa_error_message, which reads no handle, its text. What fails on
 * every session fails on it too: the unsupported functions, a buffer the
 * rule of text results refuses and, outside the graphical environment, the
 * text-handle functions.
 *
 * Texts passed in are NUL-terminated and only read; the library keeps no
 * pointer to them after the call returns. A NULL text is no name: where
 * a session serves the function, a NULL terminal is refused with
 * tamsaerr_terminalInvalid (by tamsa_MeasureFrequency on a 220T with
 * tamsaerr_invParameter), a NULL sync clock is none, and a NULL active
 * item is the empty one ("") but where a 410 attribute takes a terminal,
 * which refuses it with tamsaerr_terminalNotSpecified.
 *
 * At process exit the sessions still open are ended. From the start of an
 * exit the main thread makes (or of that ending, where another thread calls
 * exit()), calls that other threads start fail at once with
 * tamsaerr_deviceRemoved; calls already under way get one second in all to
 * finish, counted on the monotonic clock, which no step of the wall clock
 * lengthens or shortens, after which what they hold is left as it is and
 * each fails with that status at its next step into a platform library. The
 * ending waits no longer for anything else either (a call that waits for
 * another process's lock on the configuration file, say, or one held up in a
 * 220T module's driver or route library while it changes a sync clock), and
 * leaves what such a call holds of the library's as it is: its sessions, the
 * configuration it caches, and what ending another session would take from
 * it (another session of that 220T module, say, then stays open). An open
 * whose reading of the configuration goes on past that second saves nothing
 * to the configuration file, which stays as it was, and fails with
 * tamsaerr_deviceRemoved. The library says so in a debug line on standard
 * error where that second ran out. A step that would only release what the
 * call holds (a close's, say) is skipped instead: what it releases is left
 * to the process's end, and the call keeps its own status.
 *
 * An exit can race the process's first use of a platform library: the
 * first open of a 410, 220T or time-reference session, whose first calls
 * into the route, chassis-query, client, HTTP or relocation library make
 * that library register its own clean-up. Guarded: an exit the main thread
 * makes, and the return from main(), once the main thread has loaded the
 * library or called one of its functions; the library then lets those
 * first calls end before the first exit handler runs, as long as they end
 * within the exit's second: one still under way when it runs out (held
 * 4 s, say) is left unguarded, and a debug line says so. Unguarded: an
 * exit() called on another thread, any exit after the main thread ended
 * with pthread_exit(), and an exit of a main thread that never loaded or
 * called the library, each while another thread is in such a first use.
 * Where an exit is unguarded, the platform library may clean up before the
 * sessions are ended, and the call under way, or the end of its session,
 * may reach it afterwards: the process may abort. A program avoids this by
 * letting no thread be in its first open when it exits or, for the main
 * thread's exit, by calling the library once on the main thread before
 * other threads make their first opens, which also guards a library that a
 * worker loaded.
 *
 * fork() waits at most a second for the library, whatever its other threads
 * or other processes do, counted on the monotonic clock, which no step of
 * the wall clock (by a time service, say) lengthens or shortens: it lets the
 * short steps into a platform library under way (a load, a look-up, a
 * library's own set-up, a call that answers at once) finish first, for up to
 * that second, and waits for no remote session's transfer, nor for an open
 * that waits for another process's lock on the configuration file or reads
 * the devices; where that second runs out, a debug line says so. A child
 * forked while such a step was still under way may find that platform
 * library midway: it refuses every session that needs it with
 * tamsaerr_libLoadFailure (a 410 or 220T for the chassis-query library, a
 * remote session for the TLS set-up and HTTP libraries) and opens the
 * others. This holds for a fork() made at any moment once the library is
 * loaded (for one during its load, see below), also before the process's
 * first call into it, and inside a fork handler (one of the program's that
 * forks again, say). A fork inside a handler registered before the library
 * was loaded, or before the process's first call into it where the outer
 * fork comes after that call, waits for nothing: the outer fork's second
 * covers it. One inside a handler registered later waits up to a second of
 * its own, and the outer fork up to its own after it: handlers registered
 * later run first, before the library's have taken anything for the outer
 * fork, so each fork nested so adds up to a second.
 *
 * A child forked with fork() keeps no lock of its parent's configuration
 * file: the file's lock, or a wait for it, that a thread of the parent's
 * holds at the fork or takes afterwards stays the parent's and ends with the
 * parent, so that a wait that gives up names the parent as the holder, never
 * a child. Of the files of the configuration folder and of /var/lib/tamsa
 * (the configuration file, its pending copy and the files made aside for
 * them, the selection file, the simulated-device files) such a child keeps
 * at most one descriptor for each thread of the parent's that was opening
 * one of them while the fork was under way: open for reading, or for
 * reading and writing, holding no lock and no wait, closed on exec, and
 * never locked, read or written by the library in the child or in the
 * parent. Each other descriptor of those files that the library had open
 * names /dev/null in the child. A child that execs (as those of
 * posix_spawn(), system() and popen() do) keeps none of them past the exec.
 *
 * _Fork(), vfork(), clone() and clone3(), with any flags, and the fork,
 * vfork, clone or clone3 system call made directly run no fork handler. A
 * child made so that goes on without exec may find a lock of the library
 * held by a thread its parent had inside the library, and may keep every
 * descriptor of those files that the library had open, the configuration
 * file's lock or a wait for it among them, for as long as it lives.
 *
 * A forked child's close of a handle it inherited, and its exit, leave that
 * session, and what it drives, to its parent; every other call of the child
 * on such a handle fails with tamsaerr_invalidObject and changes nothing,
 * after fork() or _Fork().
 *
 * A child forked while another thread of its parent was loading the
 * library (in a dlopen() of it, or of a library that needs it) finds the
 * library's own set-up unfinished, also where it loads the library
 * itself: every function of the library fails there with
 * tamsaerr_internalSoftware and does nothing, and the child's exit ends
 * nothing of the library's. This holds once the dynamic loader has
 * relocated the library; a fork while it is still mapping or relocating it
 * is the C library's matter.
 *
 * No function of the library may be called, and no fork() made, from a
 * signal handler that interrupts a call of the library or a fork(): the
 * library's locks and waits are not async-signal-safe, and the process
 * may hang or abort.
 */
#ifndef TAMSA_H
#define TAMSA_H

#include <stdint.h>

/* ---- Version ----------------------------------------------------------
 * The library's version, the one that pkg-config (libtamsa) and the CMake
 * package (tamsa) report. */
#define TAMSA_VERSION_MAJOR 1
#define TAMSA_VERSION_MINOR 0
#define TAMSA_VERSION_PATCH 0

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

/* A VISA header included before this one keeps its own definitions. */
#ifndef VI_NULL
#define VI_NULL 0
#endif
#ifndef VI_TRUE
#define VI_TRUE ((ViBoolean)1)
#endif
#ifndef VI_FALSE
#define VI_FALSE ((ViBoolean)0)
#endif
#ifndef VI_SUCCESS
#define VI_SUCCESS ((ViStatus)0)
#endif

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
/* tamsa_error_message's answer for a status it has no text for. */
#define tamsaerr_warn_unknownStatusCode (TAMSA_WARNING_BASE_ + 0x3FFF0085)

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
#define tamsaerr_fteRearmViolation (TAMSA_ERROR_BASE_ + 0x3FFA4063)
#define tamsaerr_clockPeriodTooLarge (TAMSA_ERROR_BASE_ + 0x3FFA405D)
#define tamsaerr_clockPeriodTooShort (TAMSA_ERROR_BASE_ + 0x3FFA4058)
#define tamsaerr_fteTimeTooSoon (TAMSA_ERROR_BASE_ + 0x3FFA4057)
#define tamsaerr_terminalNotSpecified (TAMSA_ERROR_BASE_ + 0x3FFA404E)
#define tamsaerr_deviceRemoved (TAMSA_ERROR_BASE_ + 0x3FFA404C)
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
#define tamsaerr_internalHardware (TAMSA_ERROR_BASE_ + 0x3FFA4018)
#define tamsaerr_deviceNotFound (TAMSA_ERROR_BASE_ + 0x3FFA4016)
#define tamsaerr_readFailure (TAMSA_ERROR_BASE_ + 0x3FFA4014)
#define tamsaerr_driverTimeout (TAMSA_ERROR_BASE_ + 0x3FFA400B)
#define tamsaerr_invalidType (TAMSA_ERROR_BASE_ + 0x3FFA4008)
#define tamsaerr_resetNotSupported (TAMSA_ERROR_BASE_ + 0x3FFA4007)
#define tamsaerr_internalSoftware (TAMSA_ERROR_BASE_ + 0x3FFA4005)
#define tamsaerr_featureNotSupported (TAMSA_ERROR_BASE_ + 0x3FFA4003)

/* Errors of the device-access layer that reach the caller unchanged. They
 * have no text of their own: tamsa_error_message names them by number, as
 * "Unknown status value 0xFFFF34C6", and returns
 * tamsaerr_warn_unknownStatusCode.
 *   -52026 (0xFFFF34C6)  the system refused the open of a 220T's device
 *                        file or a call on it (EPERM, EACCES, EROFS), or
 *                        the 220T's driver answered the release of a
 *                        privilege that the session's file does not hold
 *   -52025 (0xFFFF34C7)  a call on a 220T's device file was interrupted by
 *                        a signal (EINTR) or its connection was reset
 *                        (ECONNRESET); a request to a 410, or a wait for
 *                        its time stamps, was interrupted by a signal
 *                        (EINTR, ERESTART)
 *   -52008 (0xFFFF34D8)  a call on a 220T's device file failed with any
 *                        other system error (EAGAIN and EFAULT among them),
 *                        or the lock of the configuration file failed for
 *                        another reason than an interruption, or another
 *                        process held that lock, or a lease on the file,
 *                        for longer than an open waits to read it: 10 s
 *                        of one holder, 60 s in all (tamsa_init) */

/* Errors of the device configuration that reach the caller unchanged,
 * named by number in the same way (tamsa_init):
 *   -1074097795 (0xBFFA917D)  the configuration file is of a later version
 *                             than this library reads
 *   -1074097794 (0xBFFA917E)  the configuration file is of an older version
 *                             than this library reads */

/* ---- Attribute identifiers ---------------------------------------------
 * For the tamsa_GetAttribute and tamsa_SetAttribute functions. Each id is
 * read and written through the functions of the C type given beside it,
 * with the unit given there; a session that does not serve an id, or a
 * function of another type, fails with tamsaerr_nsupAttr (a time-reference
 * attribute through a function of another type with tamsaerr_invalidType).
 * The heading of each group says which sessions serve it.
 *
 * Marks after the type hold for every session of the group or, followed
 * by "on the 410" or "on time-reference sessions", for those only:
 *   read-only    setting it fails, whatever the item and value; given an
 *                instance as the item, with tamsaerr_attrReadonly, with
 *                tamsaerr_nsupAttr where the session only reads it, or,
 *                for TAMSA_ATTR_TR_IS_SELECTED and the ids of the selected
 *                reference, which are no member of an instance that the
 *                service could set, with the service's refusal
 *                tamsaerr_trAttrNotFound;
 *   no item      the active item is ignored;
 *   default "X"  without an active item (NULL or "") the instance X is
 *                used. */

/* ---- Attributes of time-reference and 410 sessions ---------------------
 * The time references of the time-synchronisation service: sessions on
 * "system" or a "sync://" name, and 410 sessions for the board's own
 * references. The active item names the instance, as
 * tamsa_GetTimeReferenceNames lists it ("GPS_1", "IEEE 1588-2008_1");
 * without one (NULL or "") an id that has no "no item" or default mark
 * fails with tamsaerr_terminalNotSpecified. The selected time reference
 * is the one the service selects; on a 410, TAMSA_ATTR_SELECTED_TR and
 * TAMSA_ATTR_SELECTED_TR_TYPE name instead the reference in use there:
 * the first instance enabled and not set aside (priority -2), or
 * "Free Running" when there is none. */

/* IEEE 1588-2008 ordinary clocks. */
/* Port state: 0 initializing, 1 faulty, 2 disabled, 3 listening,
 * 4 pre-master, 5 master, 6 passive, 7 uncalibrated, 8 slave. */
#define TAMSA_ATTR_1588_PORT_STATE 1150712 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_STEPS_REMOVED 1150716 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_LOG_SYNC_INTERVAL 1150739 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_MEAN_PATH_DELAY 1150740 /* ViReal64, seconds; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_IP_ADDRESS 1150741 /* ViString; default "IEEE 1588-2008_1" on the 410 */
/* BMCA mode: 0 slave only, 1 master or slave, 2 master only. */
#define TAMSA_ATTR_1588_BMCA_MODE 1150742 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_INTERFACE 1150743 /* ViString, interface name; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_LOCAL_OFFSET_SCALED_LOG_VARIANCE 1150752 /* ViInt32 */
#define TAMSA_ATTR_1588_LEAP59 1150763 /* ViBoolean; default "IEEE 1588-2008_1" on the 410; read-only on the 410 */
#define TAMSA_ATTR_1588_LEAP61 1150764 /* ViBoolean; default "IEEE 1588-2008_1" on the 410; read-only on the 410 */
#define TAMSA_ATTR_1588_TIME_TRACEABLE 1150765 /* ViBoolean; default "IEEE 1588-2008_1" on the 410; read-only on the 410 */
#define TAMSA_ATTR_1588_FREQUENCY_TRACEABLE 1150766 /* ViBoolean; default "IEEE 1588-2008_1" on the 410; read-only on the 410 */
/* Time source: 1 to 10, 0 unknown. */
#define TAMSA_ATTR_1588_TIME_SOURCE 1150768 /* ViInt32; default "IEEE 1588-2008_1" on the 410; read-only on the 410 */

/* IEEE 1588-2008 ordinary and boundary clocks. */
#define TAMSA_ATTR_1588_LOCAL_CLOCK_ID 1150729 /* ViString; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_LOCAL_CLOCK_CLASS 1150730 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
/* Clock accuracy, local and grandmaster: 1 within 25 ns .. 18 above 10 s,
 * 0 unknown. */
#define TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY 1150731 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_PRIORITY1 1150732 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_PRIORITY2 1150733 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_CLOCK_ID 1150734 /* ViString; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_CLOCK_CLASS 1150735 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_CLOCK_ACCURACY 1150736 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_PRIORITY1 1150737 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */
#define TAMSA_ATTR_1588_GM_PRIORITY2 1150738 /* ViInt32; default "IEEE 1588-2008_1" on the 410 */

/* Every kind of time reference. */
/* The selected reference's offset, its type and its instance name ("" on
 * a time-reference session when none is selected). */
#define TAMSA_ATTR_SELECTED_TR_OFFSET 1150802 /* ViReal64, seconds; no item; read-only */
#define TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS 1150808 /* ViReal64, nanoseconds; no item; read-only */
#define TAMSA_ATTR_SELECTED_TR_TYPE 1150809 /* ViString; no item; read-only */
#define TAMSA_ATTR_TR_TYPE 1150810 /* ViString: "GPS", "IEEE 1588-2008", "Free Running"... */
#define TAMSA_ATTR_SELECTED_TR 1150811 /* ViString; no item; read-only */
#define TAMSA_ATTR_TR_ENABLED 1150812 /* ViBoolean; read-only on the 410 */
#define TAMSA_ATTR_TR_IS_SELECTED 1150813 /* ViBoolean; read-only */
#define TAMSA_ATTR_TR_PRIORITY 1150853 /* ViInt32: -1 preferred, -2 set aside */

/* Some kinds only: the UTC offset of IEEE 1588-2008 ordinary clocks and
 * GPS (0 and false for the others), the last sync id of every kind but
 * boundary clocks, time-aware bridges and the free-running clock. A 410
 * session answers these for the reference in use there, whatever the
 * active item. A time-reference session reads the UTC offset only from the
 * instance the active item names, and only when that name holds
 * "IEEE 1588-2008"; for any other item, or none, it reads nothing and
 * answers 0 and false. */
#define TAMSA_ATTR_UTC_OFFSET 1150805 /* ViInt32; no item on the 410; read-only on time-reference sessions */
#define TAMSA_ATTR_UTC_OFFSET_VALID 1150806 /* ViBoolean; no item on the 410; read-only on time-reference sessions */
#define TAMSA_ATTR_LAST_SYNC_ID 1150807 /* ViInt32; no item on the 410; read-only on the 410 */

/* GPS. */
#define TAMSA_ATTR_GPS_ANTENNA_CONNECTED 1150900 /* ViBoolean; default "GPS_1" on the 410 */
#define TAMSA_ATTR_GPS_RECALCULATE_POSITION 1150901 /* ViBoolean; default "GPS_1" on the 410 */
#define TAMSA_ATTR_GPS_SATELLITES_AVAILABLE 1150902 /* ViInt32; default "GPS_1" on the 410 */
#define TAMSA_ATTR_GPS_SELF_SURVEY_PERCENT_COMPLETE 1150903 /* ViInt32; default "GPS_1" on the 410 */
#define TAMSA_ATTR_GPS_MOBILE_MODE 1150904 /* ViBoolean; default "GPS_1" on the 410 */
#define TAMSA_ATTR_GPS_STATUS 1150905 /* ViInt32; default "GPS_1" on the 410 */

/* IEEE 802.1AS-2011. */
/* Port state: 6 master, 9 slave, 3 any other state. */
#define TAMSA_ATTR_8021AS_PORT_STATE 1151100 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_LOG_SYNC_INTERVAL 1151111 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_LOG_ANNOUNCE_INTERVAL 1151112 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_INTERFACE 1151113 /* ViString, interface name; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD 1151114 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_AS_CAPABLE 1151115 /* ViBoolean; default "IEEE 802.1AS-2011_1" on the 410 */

/* IEEE 802.1AS-2011 references and time-aware bridges. */
#define TAMSA_ATTR_8021AS_LOCAL_CLOCK_ID 1151101 /* ViString; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_CLOCK_CLASS 1151102 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
/* Clock accuracy, of the clock and the grandmaster: the IEEE code, 32 to
 * 49, 254 unknown. */
#define TAMSA_ATTR_8021AS_CLOCK_ACCURACY 1151103 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_PRIORITY1 1151104 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_PRIORITY2 1151105 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_GM_CLOCK_ID 1151106 /* ViString; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_GM_CLOCK_CLASS 1151107 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_GM_CLOCK_ACCURACY 1151108 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_GM_PRIORITY1 1151109 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */
#define TAMSA_ATTR_8021AS_GM_PRIORITY2 1151110 /* ViInt32; default "IEEE 802.1AS-2011_1" on the 410 */

/* IRIG-B. */
#define TAMSA_ATTR_IRIG_MODE 1151200 /* ViString: "DC" or "AM" */

/* PPS. */
/* The PPS reference's terminal as the service holds it: on a 410,
 * tamsa_SetTimeReferencePPS writes the path of the terminal's file (the
 * board's node and ".pfi1" for PFI1). A text set here goes to the service
 * as it is, on a 410 too: a terminal the board lacks is no error. */
#define TAMSA_ATTR_PPS_TERMINAL 1151250 /* ViString */
#define TAMSA_ATTR_PPS_USE_MANUAL_TIME 1151251 /* ViBoolean */
#define TAMSA_ATTR_PPS_INITIAL_TIME_SECONDS 1151252 /* ViInt32, seconds */
#define TAMSA_ATTR_PPS_INITIAL_TIME_NANOSECONDS 1151253 /* ViInt32, nanoseconds */
#define TAMSA_ATTR_PPS_INITIAL_TIME_FRACTIONAL_NANOSECONDS 1151254 /* ViInt32 */

/* ---- Attributes of 410 sessions ----------------------------------------
 * The timing card. The time-stamp buffer size and the time stamps waiting
 * take a terminal of the board as the active item ("PFI1", spelt as for
 * the time-stamp functions); a buffer size applies from the next enabling
 * of time stamping on. The IP address is that of the network interface of
 * the 1588 instance the active item names. */
#define TAMSA_ATTR_1588_IP_ADDRESS 1150700 /* ViString: IPv4; default "IEEE 1588-2008_1"; read-only */
#define TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE 1150718 /* ViInt32, time stamps the driver keeps (1000) */
#define TAMSA_ATTR_AVAILABLE_TIMESTAMPS 1150719 /* ViInt32, time stamps waiting; read-only */
#define TAMSA_ATTR_TIMESTAMP_RESOLUTION 1150720 /* ViInt32, nanoseconds; no item; read-only */
/* Whether the preferred time reference is present, as its instance
 * reports it: the first instance enabled at priority -1 in the order
 * IEEE 1588-2008, IEEE 802.1AS-2011, GPS, IRIG-B, PPS; true when there is
 * none. */
#define TAMSA_ATTR_TIME_REFERENCE_PRESENT 1150800 /* ViBoolean; no item; read-only */
#define TAMSA_ATTR_CORRECTION_NANOS 1150804 /* ViReal64, seconds, of the reference in use; no item */

/* ---- Attributes of 410 and 220T sessions -------------------------------
 * Both modules; the active item is ignored. */
#define TAMSA_ATTR_RESERVED_INT32 1150000 /* ViInt32: -1; read-only */
#define TAMSA_ATTR_SERIAL_NUMBER 1150001 /* ViInt32; read-only */
#define TAMSA_ATTR_DEVICE_ID 1150002 /* ViInt32: the PCI device id; read-only */
#define TAMSA_ATTR_OSCILLATOR_VOLTAGE 1150106 /* ViReal64, volts */
/* The sources of the front and the rear sync clock, named in any case and
 * read back as listed:
 *   410   "PXI_Clk10"
 *   220T  "PXI_Clk10", "PXIe_Clk100", "ClkIn", "DDS", "Oscillator"
 * Any other name, "" among them, is refused: on the 410 with
 * tamsaerr_invParameter, on the 220T with tamsaerr_srcTerminalInvalid. The
 * 220T takes "DDS" only while its generated clock runs above 0 Hz and at
 * most at 200 MHz (TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY), and refuses it
 * with tamsaerr_ddsSyncClkComboInvalid otherwise. */
#define TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE 1150200 /* ViString */
#define TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE 1150201 /* ViString */
#define TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE 1150301 /* ViInt32; read-only */
#define TAMSA_ATTR_PFI_TERMINAL_STATE 1150302 /* ViInt32; read-only */
#define TAMSA_ATTR_PLL_LOCKED 1150502 /* ViBoolean; read-only */

/* ---- Attributes of 220T sessions ---------------------------------------
 * The clock router; the active item is ignored. */
#define TAMSA_ATTR_PFI0_LEVEL 1150100 /* ViReal64, volts */
#define TAMSA_ATTR_PFI1_LEVEL 1150101 /* ViReal64, volts */
#define TAMSA_ATTR_PFI2_LEVEL 1150102 /* ViReal64, volts */
#define TAMSA_ATTR_PFI3_LEVEL 1150103 /* ViReal64, volts */
#define TAMSA_ATTR_PFI4_LEVEL 1150104 /* ViReal64, volts */
#define TAMSA_ATTR_PFI5_LEVEL 1150105 /* ViReal64, volts */
#define TAMSA_ATTR_DAC2_VOLTAGE 1150107 /* ViReal64, volts, 0 to 4.096 */
#define TAMSA_ATTR_DAC1_VOLTAGE 1150108 /* ViReal64, volts, 0 to 3.825 */
#define TAMSA_ATTR_DAC0_VOLTAGE 1150109 /* ViReal64, volts, 0 to 3.825 */
#define TAMSA_ATTR_PFI0_FLAG 1150116 /* ViBoolean */
#define TAMSA_ATTR_PFI1_FLAG 1150117 /* ViBoolean */
#define TAMSA_ATTR_PFI2_FLAG 1150118 /* ViBoolean */
#define TAMSA_ATTR_PFI3_FLAG 1150119 /* ViBoolean */
#define TAMSA_ATTR_PFI4_FLAG 1150120 /* ViBoolean */
#define TAMSA_ATTR_PFI5_FLAG 1150121 /* ViBoolean */
#define TAMSA_ATTR_1150202 1150202 /* ViInt32 */
#define TAMSA_ATTR_1150203 1150203 /* ViInt32 */
#define TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS 1150204 /* ViString */
#define TAMSA_ATTR_1150300 1150300 /* ViInt32; read-only */
#define TAMSA_ATTR_1150303 1150303 /* ViInt32; read-only */
#define TAMSA_ATTR_1150304 1150304 /* ViInt32; read-only */
#define TAMSA_ATTR_1150306 1150306 /* ViBoolean; read-only */
#define TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY 1150400 /* ViReal64, hertz: 1 to 2e9, 0 stops the clock */
#define TAMSA_ATTR_1150500 1150500 /* ViReal64 */
#define TAMSA_ATTR_1150501 1150501 /* ViBoolean */
#define TAMSA_ATTR_1150504 1150504 /* ViBoolean; read-only */
#define TAMSA_ATTR_1150505 1150505 /* ViBoolean */
#define TAMSA_ATTR_REDUCED_DDS_RANGE 1150550 /* ViBoolean */
#define TAMSA_ATTR_1150600 1150600 /* ViBoolean */
#define TAMSA_ATTR_CALIBRATION_DIGEST 1151303 /* ViString; read-only */

/* ---- Session life cycle and utilities --------------------------------- */

/* idQuery is not read; reset set resets the new session before its handle
 * is given. *vi receives the handle, and 0 on every failure (a NULL vi is
 * refused with tamsaerr_invParameter, as is a NULL resourceName). A name
 * that names nothing fails with tamsaerr_deviceNotFound. A name that
 * begins with "sync://", in any case, is never taken for an alias: it
 * fails with tamsaerr_invalidResourceNameFormat without both a host and a
 * device, with a further "/" after the device, with a host that holds a
 * blank, a control character, '@', '?' or '#', or with a host that holds
 * a ':' and a '[' but is not all in brackets; and with
 * tamsaerr_remoteDeviceCommunicationFailure where its host cannot be
 * reached. Names that fail so, by their status:
 *   tamsaerr_invalidResourceNameFormat         "sync://host/",
 *                                              "sync://host", "sync:///system",
 *                                              "sync://host/a/b",
 *                                              "SYNC://host/a/b",
 *                                              "sync://a b/system",
 *                                              "sync://[::1]:8080/system",
 *                                              "sync://x[::1]/system",
 *                                              "sync://[::1/system"
 *   tamsaerr_remoteDeviceCommunicationFailure  "sync://host:8080/system"
 *
 * "SyncTestInternal___" and "system" are taken in any case, an alias
 * without regard to the case of its ASCII letters ("dev1" opens "Dev1");
 * the host of a "sync://" name is this one only as "localhost" or
 * "127.0.0.1", spelt so. A "sync://" name takes no port (above): another
 * host's service is always reached on port 80. Such a remote session sends
 * one request at a time, and each waits at most 5 s for its answer, a
 * limit that nothing changes; then the call fails with
 * tamsaerr_remoteDeviceCommunicationFailure, and the session goes on with
 * the next request. A call may send more than one request. A program the
 * process starts (by exec(), system() or popen()) inherits none of the
 * library's descriptors, only the pair of unix sockets that the HTTP
 * library keeps for each remote session, from the session's open to its
 * close.
 *
 * An alias or a PXI descriptor is looked up in the configuration file
 * (/var/lib/tamsa/tamsa.config, unless the platform relocates the folder).
 * Its manual page, tamsa.config(5), gives its rules with their figures: the
 * file and its modes, opens and the lock's waits, the simulated-device
 * files beside it and their bounds, what the file keeps and drops, and the
 * debug lines on standard error. Such an open fails with:
 *  - tamsaerr_invParameter, as does every such open until the file is
 *    moved aside, while the file cannot be loaded: its text is not JSON, it
 *    is JSON of another shape than a configuration's, or it is larger than
 *    a load reads (one of another version fails with its code above). A
 *    debug line names the file and says to move it aside; the next open
 *    then makes a new file, which gives the devices aliases anew.
 *  - tamsaerr_deviceNotFound, at once, where something else than a regular
 *    file (a FIFO, a socket, a folder), or a link that neither root nor the
 *    process's own user made, is at the file's name; a debug line names the
 *    file.
 *  - -52008 where another process holds the file's lock, or a lease on it,
 *    for longer than an open waits to read the file; a debug line names the
 *    file and the holder. An open whose save alone cannot have the file so
 *    does not fail: it serves the aliases the file holds and leaves the
 *    save to a later open.
 *  - tamsaerr_deviceNotFound where the name opens no device of the file's:
 *    a module the file holds that is not there, by any of its names (a
 *    descriptor of its place too, while it is away); a device the file does
 *    not hold, where the process may only read the file; a device the pass
 *    left out (one that cannot be read whole, whose record in the file is of
 *    another shape than the library's, or whose simulated-device file is
 *    passed over); a record whose alias is no text, by any name; and a
 *    simulated device named by a PXI descriptor, unless it is root's or the
 *    process's own user's, the pass read its file, and no module holds that
 *    place. Another user's simulated device opens by its alias only.
 * The other devices open all the same.
 *
 * A 410 or 410H opens only where the selection file
 * /var/lib/tamsa/syncConfig.txt, which no relocation moves, holds its
 * serial number as one hexadecimal number ("0x1a2b", with a line feed or
 * without; the number ends at the first character that is no hexadecimal
 * digit). A card that the file does not name fails with
 * tamsaerr_deviceNotFound, and so does every card while the file is
 * missing, is no regular file (a FIFO, a device), is reached through a link
 * that neither root nor the process's own user made, is larger than 4 KiB
 * or holds no hexadecimal number of 64 bits; a debug line then names the
 * file. */
ViStatus tamsa_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi);
/* tamsa_init with the low 16 bits of reset (0x10000 does not reset);
 * neither idQuery nor options is read. */
ViStatus tamsa_initAdvanced(ViConstRsrc resourceName, ViBoolean idQuery, ViConstString options,
                            ViInt32 reset, ViSession* vi);
ViStatus tamsa_GWInit(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi);
/* To tamsa_GWInit what tamsa_initAdvanced is to tamsa_init. */
ViStatus tamsa_GWInitAdvanced(ViConstRsrc resourceName, ViBoolean idQuery, ViConstString options,
                              ViInt32 reset, ViSession* vi);
/* 0, also for a handle that is 0, closed or never opened. The calls that
 * other threads have under way on the session end as they would have (a
 * remote request waits for its answer), but a 410's time-stamp read or
 * frequency measurement waiting for stamps ends at once with
 * tamsaerr_rsrcNotReserved; later calls on the handle fail with
 * tamsaerr_invalidObject. */
ViStatus tamsa_close(ViSession vi);
ViStatus tamsa_GWClose(ViSession vi);
ViStatus tamsa_reset(ViSession vi);
ViStatus tamsa_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[256]);
/* On 410 and 220T sessions: the driver's revision ("22.8") and the date and
 * hour the module's firmware was built, month/day/year hour
 * ("06/15/17 12:00"). Time-reference sessions do not support it. */
ViStatus tamsa_revision_query(ViSession vi, ViChar driverRevision[256], ViChar firmwareRevision[256]);
/* errorMessage: at least 256 bytes; vi is not read. A status without a
 * text, 0 and the positive sizes of text results among them, gets the
 * warning tamsaerr_warn_unknownStatusCode and "Unknown status value 0x%08X"
 * ("Unknown status value 0x00000000" for 0). Once an exit has begun
 * (above) it fails with tamsaerr_deviceRemoved, as other calls do, and
 * writes nothing: a caller that prints the text whatever the status sets
 * the buffer first. */
ViStatus tamsa_error_message(ViSession vi, ViStatus statusCode, ViChar errorMessage[256]);
/* No call keeps an error for later, so this reports none: it writes 0 to
 * *errorCode and the empty text to description when bufferSize is 1 or
 * more (a NULL pointer is left alone), reads no handle and returns 0. */
ViStatus tamsa_GetErrorInfo(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar* description);

/* ---- Attributes -------------------------------------------------------- */

ViStatus tamsa_GetAttributeViInt32(ViSession vi, ViConstString activeItem, ViAttr attribute, ViInt32* value);
ViStatus tamsa_SetAttributeViInt32(ViSession vi, ViConstString activeItem, ViAttr attribute, ViInt32 value);
ViStatus tamsa_GetAttributeViReal64(ViSession vi, ViConstString activeItem, ViAttr attribute, ViReal64* value);
ViStatus tamsa_SetAttributeViReal64(ViSession vi, ViConstString activeItem, ViAttr attribute, ViReal64 value);
ViStatus tamsa_GetAttributeViBoolean(ViSession vi, ViConstString activeItem, ViAttr attribute, ViBoolean* value);
ViStatus tamsa_SetAttributeViBoolean(ViSession vi, ViConstString activeItem, ViAttr attribute, ViBoolean value);
/* Text results (tamsa_GetTimeReferenceNames by the same rule): with
 * bufferSize 0 and no buffer the call returns the size the text needs, its
 * length plus the NUL, as a positive status and writes nothing
 * (tamsa_GetTimeReferenceNames also takes a buffer whose first byte is NUL
 * for no buffer). Otherwise a buffer that is NULL or shorter than that
 * size, or a negative bufferSize, is refused with tamsaerr_invParameter and
 * nothing is written: a text is never cut. A buffer large enough receives
 * the text and NUL bytes up to bufferSize. The attribute is read first: its
 * own failure comes before the buffer's. */
ViStatus tamsa_GetAttributeViString(ViSession vi, ViConstString terminalName, ViAttr attribute,
                                    ViInt32 bufferSize, ViChar* value);
ViStatus tamsa_SetAttributeViString(ViSession vi, ViConstString activeItem, ViAttr attribute, ViConstString value);
/* The ViString attributes through the graphical environment's counted
 * texts. Outside that environment (in a program that does not provide its
 * runtime) both return tamsaerr_featureNotSupported on every session, once
 * the handle is found, and leave the text handle as it was. */
ViStatus tamsa_GetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute, GwTextHandle* value);
ViStatus tamsa_SetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute, GwTextHandle* value);
/* No session has ViSession-valued attributes: these return 0 and read nothing. */
ViStatus tamsa_GetAttributeViSession(ViSession vi, ViConstString activeItem, ViAttr attribute, ViSession* value);
ViStatus tamsa_SetAttributeViSession(ViSession vi, ViConstString activeItem, ViAttr attribute, ViSession value);

/* ---- Time and time references -----------------------------------------
 * Times are seconds and nanoseconds since 1970-01-01 00:00:00 with
 * fractional nanoseconds, in units of 1/65536 ns; no session resolves
 * them: times come back with 0 there, and a fraction passed in is ignored
 * (tamsa_SetTimeReferencePPS hands it to the service as it is).
 * tamsa_SetTime on a 410: timeSource 1 sets the board to the time given, 0
 * to the host's clock unless the service keeps the host synchronised.
 * irigType: 0 DC, 1 AM. */

ViStatus tamsa_GetTime(ViSession vi, ViUInt32* timeSeconds, ViUInt32* timeNanoseconds,
                       ViUInt16* timeFractionalNanoseconds);
ViStatus tamsa_SetTime(ViSession vi, ViInt32 timeSource, ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                       ViUInt16 timeFractionalNanoseconds);
/* Hands two times in nanoseconds since 1970, a time reference's and the
 * time keeper's, to the time-synchronisation service, which adjusts its
 * time from them; a status other than 0 that it answers is returned. On
 * "system", the "sync://" names of this host and 410 sessions; the service
 * of another host refuses it with tamsaerr_rsrcUnavailable, and a 220T does
 * not support it. */
ViStatus tamsa_AdjustTime_beta(ViSession vi, ViUInt64 timeReferenceNanos, ViUInt64 timeKeeperNanos);
/* names: the instance names joined by "," (the rule of text results of
 * tamsa_GetAttributeViString). */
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

/* ---- Terminals and routes ---------------------------------------------
 * A terminal is named on the session's own module ("PFI0", "PXI_Trig0",
 * "PXI_Star0", "PXIe_DStarA0", "PXI_Clk10", "GlobalSoftwareTrigger") or
 * with the device alias in front ("/Dev1/PFI0"); the terminal part is
 * compared without regard to case. "AllConnected" stands for every
 * terminal in the disconnect functions and in tamsa_ClearClock,
 * tamsa_ClearFutureTimeEvents and tamsa_DisableTimeStampTrigger. invert
 * and updateEdge are 0 or 1. A terminal a 410 lacks ("PFI3", however it
 * is spelt) is tamsaerr_terminalInvalid wherever a 410 session is given a
 * terminal, but in the IRIG-B time-stamp functions, the software-trigger
 * functions and TAMSA_ATTR_PPS_TERMINAL, whose notes say what they give. A
 * terminal of another device ("/Dev2/PFI2") is routed by the route
 * manager, which refuses one of a device it does not know with
 * tamsaerr_terminalInvalid, and is tamsaerr_featureNotSupported for a 410's
 * clocks, future time events, time stamping and frequency measurement. */

/* The terminals of each module, named in any case:
 *   410          "PFI0" to "PFI2", "PXI_Trig0" to "PXI_Trig7",
 *                "PXI_Star0" to "PXI_Star12"
 *   410H         "PFI0" to "PFI2", "PXI_Trig0" to "PXI_Trig7"
 * A 410 takes the device part of a name as its own only when it is the
 * alias byte for byte: on "Dev1", "/Dev1/pfi0" is its PFI0, and
 * "/dev1/PFI0" a terminal of another device. A 220T compares the device
 * part in any case; its terminals, by the end of a trigger route they can
 * be:
 *   both ends    "PFI0" to "PFI5", "PFI_LVDS0" to "PFI_LVDS2",
 *                "PXI_Trig0" to "PXI_Trig7", "PXI_Star0" to "PXI_Star16"
 *   source       "PXIe_DStarB", "PXIe_DStarC0" to "PXIe_DStarC16",
 *                "GlobalSoftwareTrigger", "SyncClkFullSpeed",
 *                "SyncClkDivided1", "SyncClkDivided2", "ClkIn", "PXI_Clk10",
 *                "PXIe_Clk100", "DDS", "Oscillator", "Ground"
 *   destination  "PXIe_DStarA0" to "PXIe_DStarA16",
 *                "PXIe_DStarB0" to "PXIe_DStarB16", "PXIe_DStarC",
 *                "ClkOut", "ClkOutHS", "ClkOutLS", "PXI_Clk10_In"
 * A trigger route of a 220T refuses any other source of the module with
 * tamsaerr_srcTerminalInvalid and any other destination with
 * tamsaerr_destTerminalInvalid.
 *
 * The sync clock of a trigger route, named in any case:
 *   410          "SyncClkAsync", "SyncClkFullSpeed"
 *   220T         "SyncClkAsync", "SyncClkFullSpeed", "SyncClkDivided1",
 *                "SyncClkDivided2"
 * NULL, "" and "SyncClkAsync" make the route asynchronous, the others
 * synchronise it to that clock; any other name is refused with
 * tamsaerr_syncClkInvalid. A 220T refuses a synchronised route from a
 * clock of its own ("ClkIn", "DDS" or a sync clock) with
 * tamsaerr_invParameter, and tamsa_ConnectSWTrigToTerminal takes
 * "SyncClkAsync", spelt exactly so, for "SyncClkFullSpeed" there. */
ViStatus tamsa_ConnectTrigTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal,
                                    ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge);
ViStatus tamsa_DisconnectTrigTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_ConnectClkTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_DisconnectClkTerminals(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
/* A 410 serves no software trigger: tamsa_ConnectSWTrigToTerminal,
 * tamsa_DisconnectSWTrigFromTerminal and tamsa_SendSoftwareTrigger return
 * tamsaerr_featureNotSupported on a 410 session, whatever terminal they
 * are given. */
ViStatus tamsa_ConnectSWTrigToTerminal(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal,
                                       ViConstString syncClock, ViInt32 invert, ViInt32 updateEdge,
                                       ViReal64 delay);
ViStatus tamsa_DisconnectSWTrigFromTerminal(ViSession vi, ViConstString srcTerminal, ViConstString destTerminal);
ViStatus tamsa_SendSoftwareTrigger(ViSession vi, ViConstString srcTerminal);

/* ---- Clocks and future time events ------------------------------------
 * On a 410 terminal: a clock of highTicks + lowTicks (20 to 4294967295)
 * between a start and a stop time (a stop of 0 runs it until cleared), a
 * future time event driving outputLevel 0 or 1 at a time. A clock or an
 * event is cleared, and a time stamping ended, with the terminal named
 * exactly as when it was made ("PFI1" and "pfi1" are two uses). */

ViStatus tamsa_CreateClock(ViSession vi, ViConstString terminal, ViUInt32 highTicks, ViUInt32 lowTicks,
                           ViUInt32 startTimeSeconds, ViUInt32 startTimeNanoseconds,
                           ViUInt16 startTimeFractionalNanoseconds, ViUInt32 stopTimeSeconds,
                           ViUInt32 stopTimeNanoseconds, ViUInt16 stopTimeFractionalNanoseconds);
ViStatus tamsa_ClearClock(ViSession vi, ViConstString terminal);
ViStatus tamsa_CreateFutureTimeEvent(ViSession vi, ViConstString terminal, ViInt32 outputLevel,
                                     ViUInt32 timeSeconds, ViUInt32 timeNanoseconds,
                                     ViUInt16 timeFractionalNanoseconds);
ViStatus tamsa_ClearFutureTimeEvents(ViSession vi, ViConstString terminal);

/* ---- Trigger time stamps ----------------------------------------------
 * activeEdge 0, 1 or 2. A read waits at most timeout seconds for all the
 * stamps it asks for, 0 taking only those already there; when they have
 * not all come it fails with tamsaerr_driverTimeout, timestampsRead giving
 * those delivered. A timeout below 0, NaN, infinite or above 2147483.647
 * (about 24.8 days) is refused with tamsaerr_invParameter. */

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
/* On a 410, IRIG-B comes in on PFI0 alone ("PFI0" in any case, or
 * "/Dev1/PFI0" on "Dev1"), and tamsa_SetTimeReferenceIRIG refuses any other
 * terminal with tamsaerr_terminalInvalid. The IRIG-B time-stamp functions
 * take any other, one the board lacks among them, as follows:
 * tamsa_EnableIRIGTimestamping refuses it with tamsaerr_invParameter, or
 * with tamsaerr_rsrcReserved while IRIG-B is the time reference in use;
 * tamsa_DisableIRIGTimestamping returns 0 and changes nothing;
 * tamsa_ReadLastIRIGTimestamp refuses it with tamsaerr_invParameter. */
ViStatus tamsa_EnableIRIGTimestamping(ViSession vi, ViInt32 irigType, ViConstString terminalName);
ViStatus tamsa_DisableIRIGTimestamping(ViSession vi, ViConstString terminalName);
ViStatus tamsa_ReadLastIRIGTimestamp(ViSession vi, ViConstString terminal, ViUInt32* timestampSeconds,
                                     ViUInt32* timestampNanoseconds, ViUInt16* timestampFractionalNanoseconds,
                                     ViUInt32* irigbSeconds, ViUInt32* irigbNanoseconds,
                                     ViUInt16* irigbFractionalNanoseconds);

/* ---- Location, frequency and temperature ------------------------------ */

ViStatus tamsa_GetLocation(ViSession vi, ViReal64* latitude, ViReal64* longitude, ViReal64* altitude);
ViStatus tamsa_GetVelocity(ViSession vi, ViReal64* eastVelocity, ViReal64* northVelocity, ViReal64* upVelocity);
/* duration in seconds. On a 410 the measurement lasts at least duration;
 * a duration that is 0, finite and negative, or NaN measures nothing
 * (success, all three results 0), and an infinite one, or one of 2^32 s or
 * more, which the board's time stamps cannot span, is refused with
 * tamsaerr_invParameter before time stamping starts. On a 220T a duration
 * must lie in (0, 2814749.76710655] s (2^48 - 1 ticks of 10 ns); any other,
 * NaN included, is refused with tamsaerr_invParameter. decimationCount: a
 * 410 stamps every decimationCount-th edge, a 220T ignores it. */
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
