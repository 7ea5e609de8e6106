/*
 * A 220T clock router: opens it by its alias (default "Router"), generates
 * a 10 MHz clock and reads its frequency back, routes a trigger from PFI0
 * to PXI_Trig0 and removes the route, sends a software trigger to
 * PXI_Trig1, and closes the session. Every status is printed with its
 * text; the program exits with 1 when any call failed.
 */
#include <stdio.h>

#include "tamsa.h"
#include "tamsa_report.h"

int main(int argc, char** argv) {
    const char* alias = argc > 1 ? argv[1] : "Router";
    int failures = 0;
    ViSession vi = 0;
    ViInt32 serialNumber = 0;
    ViReal64 frequency = 0.0;

    setvbuf(stdout, NULL, _IONBF, 0);
    printf("%-32s \"%s\"\n", "220T clock router", alias);
    if (check("tamsa_init", tamsa_init(alias, VI_FALSE, VI_FALSE, &vi), &failures) < 0) return 1;
    if (check("serial number", tamsa_GetAttributeViInt32(vi, "", TAMSA_ATTR_SERIAL_NUMBER, &serialNumber),
              &failures) == VI_SUCCESS)
        printf("%-32s %08lX\n", "  is", (unsigned long)(ViUInt32)serialNumber);

    check("generate 10 MHz", tamsa_SetAttributeViReal64(vi, "", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, 10e6),
          &failures);
    if (check("read the frequency back",
              tamsa_GetAttributeViReal64(vi, "", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, &frequency),
              &failures) == VI_SUCCESS)
        printf("%-32s %.1f Hz\n", "  is", frequency);

    check("route PFI0 to PXI_Trig0", tamsa_ConnectTrigTerminals(vi, "PFI0", "PXI_Trig0", "", 0, 0), &failures);
    check("remove the route", tamsa_DisconnectTrigTerminals(vi, "PFI0", "PXI_Trig0"), &failures);

    check("software trigger to PXI_Trig1",
          tamsa_ConnectSWTrigToTerminal(vi, "GlobalSoftwareTrigger", "PXI_Trig1", "", 0, 0, 0.0), &failures);
    check("tamsa_SendSoftwareTrigger", tamsa_SendSoftwareTrigger(vi, "GlobalSoftwareTrigger"), &failures);
    check("remove the software trigger",
          tamsa_DisconnectSWTrigFromTerminal(vi, "GlobalSoftwareTrigger", "PXI_Trig1"), &failures);

    check("tamsa_close", tamsa_close(vi), &failures);
    return failures == 0 ? 0 : 1;
}
