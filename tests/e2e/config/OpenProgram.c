/* Opens and closes each resource name given, in a process of its own, and
 * exits with 0 when every open succeeded. Prints the status of each failed
 * open. */
#include <stdio.h>

#include "tamsa.h"

int main(int argc, char** argv)
{
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        ViSession vi = 0;
        const ViStatus status = tamsa_init(argv[i], VI_FALSE, VI_FALSE, &vi);
        if (status != VI_SUCCESS) {
            fprintf(stderr, "%s: 0x%08X\n", argv[i], (unsigned)status);
            failed = 1;
            continue;
        }
        tamsa_close(vi);
    }
    return failed;
}
