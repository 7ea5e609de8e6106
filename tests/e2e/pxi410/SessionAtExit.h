// What the programs of the exit-handler tests do with a session, through
// the library's entry points however the program reached them: linked, or
// resolved in a library it loaded itself. The session is on the simulated
// 410, or on the time-synchronisation service of the machine's web service
// (both with the time references of exit-handler.service.json), which has
// no terminals.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include <tamsa.h>

namespace sessionatexit {

struct Calls {
    decltype(&tamsa_init) init;
    decltype(&tamsa_GetTime) getTime;
    decltype(&tamsa_SetTimeReference8021AS) setTimeReference8021AS;
    decltype(&tamsa_GetAttributeViInt32) getAttributeViInt32;
    decltype(&tamsa_EnableTimeStampTrigger) enableTimeStampTrigger;
    decltype(&tamsa_DisableTimeStampTrigger) disableTimeStampTrigger;
    decltype(&tamsa_close) close;
};

inline constexpr char kBoard[] = "Dev1";
inline constexpr char kRemoteService[] = "sync://127.0.0.2/system";

inline bool hasTerminals(const char* resource) { return std::strcmp(resource, kRemoteService) != 0; }

// The line of a use at exit where everything worked: the board's frozen
// clock (pxi410.scenario) or the service's time, and the priority that
// makes 802.1AS the reference.
inline std::string workedAtExit(const char* resource) {
    return std::string("at exit: init 0x00000000, GetTime 0x00000000 1700000000 s 123456789 ns, 802.1AS 0x00000000 "
                       "priority -1, ") +
           (hasTerminals(resource) ? "time stamping 0x00000000 0x00000000, " : "") + "close 0x00000000\n";
}

// Opens the resource, reads its time, makes 802.1AS the time reference and
// reads its priority back, on a board time-stamps PFI0 and stops, and
// closes the session or leaves it open; prints one line with every status.
// True when every call succeeded.
inline bool useSession(const Calls& calls, const char* resource, const char* when, bool close) {
    ViSession vi = 0;
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ViInt32 priority = 0;
    const ViStatus opened = calls.init(resource, VI_FALSE, VI_FALSE, &vi);
    const auto then = [opened](auto call) { return opened == VI_SUCCESS ? call() : opened; };
    const ViStatus read = then([&] { return calls.getTime(vi, &seconds, &nanoseconds, &fraction); });
    const ViStatus chosen = then([&] {
        const ViStatus status = calls.setTimeReference8021AS(vi);
        return status != VI_SUCCESS
                   ? status
                   : calls.getAttributeViInt32(vi, "IEEE 802.1AS-2011_1", TAMSA_ATTR_TR_PRIORITY, &priority);
    });
    ViStatus enabled = VI_SUCCESS, disabled = VI_SUCCESS;
    char stamping[64] = "";
    if (hasTerminals(resource)) {
        enabled = then([&] { return calls.enableTimeStampTrigger(vi, "PFI0", 1); });
        disabled = then([&] { return calls.disableTimeStampTrigger(vi, "PFI0"); });
        std::snprintf(stamping, sizeof stamping, "time stamping 0x%08X 0x%08X, ", static_cast<unsigned>(enabled),
                      static_cast<unsigned>(disabled));
    }
    const ViStatus closed = close ? then([&] { return calls.close(vi); }) : VI_SUCCESS;
    std::printf("%s: init 0x%08X, GetTime 0x%08X %u s %u ns, 802.1AS 0x%08X priority %d, %sclose 0x%08X\n", when,
                static_cast<unsigned>(opened), static_cast<unsigned>(read), seconds, nanoseconds,
                static_cast<unsigned>(chosen), static_cast<int>(priority), stamping, static_cast<unsigned>(closed));
    std::fflush(stdout);
    return opened == VI_SUCCESS && read == VI_SUCCESS && chosen == VI_SUCCESS && enabled == VI_SUCCESS &&
           disabled == VI_SUCCESS && closed == VI_SUCCESS;
}

}  // namespace sessionatexit
