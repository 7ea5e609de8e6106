/* A C99 client that includes a VISA header of its own first: the public
 * header keeps that header's VI_ definitions and compiles without a
 * warning under -std=c99 -pedantic-errors. */
#define VI_NULL (0L)
#define VI_TRUE (1U)
#define VI_FALSE (0U)
#define VI_SUCCESS (0L)

#include <string.h>

#include "tamsa.h"

int cClientUsesThePublishedNames(void) {
    ViSession vi = 0;
    ViChar text[256];
    ViInt32 needed;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) return 1;
    /* The print-only session accepts every attribute and leaves the outputs. */
    needed = tamsa_GetAttributeViString(vi, "", TAMSA_ATTR_SELECTED_TR, 0, VI_NULL);
    if (needed < 0) return 2;
    if (tamsa_SetAttributeViReal64(vi, "", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, 10e6) != VI_SUCCESS) return 3;
    if (tamsa_close(vi) != VI_SUCCESS) return 4;
    if (tamsa_error_message(VI_NULL, tamsaerr_fteRearmViolation, text) != VI_SUCCESS) return 5;
    if (strcmp(text, "The specified future time event violates the rearm time of the future time event engine.") != 0)
        return 6;
    return 0;
}
