/*
 * The examples' one way of showing a call: its name, its status and the
 * text tamsa_error_message gives for that status.
 */
#ifndef TAMSA_REPORT_H
#define TAMSA_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include "tamsa.h"

/* Prints the status of a call and hands it back. */
static inline ViStatus report(const char* what, ViStatus status) {
    ViChar text[256];
    tamsa_error_message(VI_NULL, status, text);
    printf("%-32s status %11ld (0x%08lX): %s\n", what, (long)status, (unsigned long)(uint32_t)status,
           status == VI_SUCCESS ? "success" : text);
    return status;
}

/* The same, counting the call in *failures when it failed. */
static inline ViStatus check(const char* what, ViStatus status, int* failures) {
    if (report(what, status) < 0) ++*failures;
    return status;
}

#endif /* TAMSA_REPORT_H */
