/* A client written in C: the public header must be usable as plain C. */
#include <string.h>

#include "tamsa.h"

int cClientOpensQueriesAndCloses(void) {
    ViSession vi = 0;
    ViChar message[256];
    ViInt16 result = -1;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) return 1;
    if (tamsa_self_test(vi, &result, message) != VI_SUCCESS || result != 0) return 2;
    if (strcmp(message, "Self test passed") != 0) return 3;
    if (tamsa_close(vi) != VI_SUCCESS) return 4;
    if (tamsa_error_message(vi, tamsaerr_invalidObject, message) != VI_SUCCESS) return 5;
    if (strcmp(message, "The given session or object reference is invalid.") != 0) return 6;
    return 0;
}
