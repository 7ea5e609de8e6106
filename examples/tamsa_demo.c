/*
 * Opens a session on the resource name given on the command line (default
 * "SyncTestInternal___", the print-only test session), asks for the
 * revisions and a self test, reads the selected time reference with the
 * size-query protocol, and closes the session, printing the text of every
 * status on the way.
 */
#include <stdio.h>
#include <stdlib.h>

#include "tamsa.h"
#include "tamsa_report.h"

int main(int argc, char** argv) {
    const char* resourceName = argc > 1 ? argv[1] : "SyncTestInternal___";
    /* The session's own debug lines go to standard error; keep both in order. */
    setvbuf(stdout, NULL, _IONBF, 0);
    ViSession vi = 0;
    ViStatus status = tamsa_init(resourceName, VI_FALSE, VI_FALSE, &vi);
    printf("%-32s \"%s\"\n", "resource name", resourceName);
    report("tamsa_init", status);
    if (status < 0) {
        return 1;
    }
    printf("%-32s %lu\n", "session handle", (unsigned long)vi);

    ViChar driverRevision[256] = "";
    ViChar firmwareRevision[256] = "";
    status = tamsa_revision_query(vi, driverRevision, firmwareRevision);
    report("tamsa_revision_query", status);
    if (status == VI_SUCCESS) {
        printf("%-32s \"%s\"\n%-32s \"%s\"\n", "driver revision", driverRevision, "firmware revision",
               firmwareRevision);
    }

    ViInt16 testResult = -1;
    ViChar testMessage[256] = "";
    status = tamsa_self_test(vi, &testResult, testMessage);
    report("tamsa_self_test", status);
    if (status == VI_SUCCESS) {
        printf("%-32s %d \"%s\"\n", "self-test result", testResult, testMessage);
    }

    /* First ask for the size the text needs, then read it. */
    status = tamsa_GetAttributeViString(vi, "", TAMSA_ATTR_SELECTED_TR, 0, VI_NULL);
    if (status < 0) {
        report("size of selected reference", status);
    } else {
        ViInt32 size = status;
        printf("%-32s %ld bytes\n", "selected reference needs", (long)size);
        ViChar* text = malloc((size_t)size);
        if (text != NULL) {
            status = tamsa_GetAttributeViString(vi, "", TAMSA_ATTR_SELECTED_TR, size, text);
            report("selected time reference", status);
            if (status == VI_SUCCESS) {
                printf("%-32s \"%s\"\n", "selected time reference", text);
            }
            free(text);
        }
    }

    /* The time, an operation no session here has, and a closed handle. */
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    status = tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction);
    report("tamsa_GetTime", status);
    if (status == VI_SUCCESS) {
        printf("%-32s %lu s %09lu ns\n", "time", (unsigned long)seconds, (unsigned long)nanoseconds);
    }
    report("tamsa_StartPTP (not supported)", tamsa_StartPTP(vi, 0, 0, 0, 0));

    report("tamsa_close", tamsa_close(vi));
    report("tamsa_GetTime after close", tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction));
    return 0;
}
