/*
 * A 410 timing card: opens it by its alias (default "Dev1"), reads the
 * board time, starts a clock on PFI1, time-stamps the edges that arrive on
 * PFI2 and reads five stamps back, then ends both and closes the session.
 * Every status is printed with its text; the program exits with 1 when any
 * call failed.
 */
#include <stdio.h>

#include "tamsa.h"
#include "tamsa_report.h"

#define STAMPS 5

int main(int argc, char** argv) {
    const char* alias = argc > 1 ? argv[1] : "Dev1";
    int failures = 0;
    ViSession vi = 0;
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ViInt32 resolution = 0, waiting = 0;
    ViUInt32 stampSeconds[STAMPS], stampNanoseconds[STAMPS], read = 0, i;
    ViUInt16 stampFractions[STAMPS];
    ViInt32 edges[STAMPS];

    setvbuf(stdout, NULL, _IONBF, 0);
    printf("%-32s \"%s\"\n", "410 timing card", alias);
    if (check("tamsa_init", tamsa_init(alias, VI_FALSE, VI_FALSE, &vi), &failures) < 0) return 1;

    if (check("board time", tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), &failures) == VI_SUCCESS)
        printf("%-32s %lu s %09lu ns\n", "  is", (unsigned long)seconds, (unsigned long)nanoseconds);
    if (check("time-stamp resolution",
              tamsa_GetAttributeViInt32(vi, "", TAMSA_ATTR_TIMESTAMP_RESOLUTION, &resolution),
              &failures) == VI_SUCCESS)
        printf("%-32s %ld ns\n", "  is", (long)resolution);

    /* 50 ticks high and 50 low, from now on until it is cleared. */
    check("clock on PFI1", tamsa_CreateClock(vi, "PFI1", 50, 50, 0, 0, 0, 0, 0, 0), &failures);

    check("time stamping on PFI2", tamsa_EnableTimeStampTrigger(vi, "PFI2", 0), &failures);
    if (check("read the time stamps",
              tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI2", STAMPS, 1.0, stampSeconds, stampNanoseconds,
                                                 stampFractions, edges, &read),
              &failures) == VI_SUCCESS) {
        for (i = 0; i < read; ++i)
            printf("%-32s %lu s %09lu ns, edge %ld\n", "  time stamp", (unsigned long)stampSeconds[i],
                   (unsigned long)stampNanoseconds[i], (long)edges[i]);
    }
    if (check("time stamps waiting",
              tamsa_GetAttributeViInt32(vi, "PFI2", TAMSA_ATTR_AVAILABLE_TIMESTAMPS, &waiting),
              &failures) == VI_SUCCESS)
        printf("%-32s %ld\n", "  are", (long)waiting);
    check("end the time stamping", tamsa_DisableTimeStampTrigger(vi, "PFI2"), &failures);
    check("clear the clock", tamsa_ClearClock(vi, "PFI1"), &failures);

    check("tamsa_close", tamsa_close(vi), &failures);
    return failures == 0 ? 0 : 1;
}
