/* Prints the version that tamsa.h gives, as a compiler reads it. */
#include <stdio.h>

#include "tamsa.h"

int main(void)
{
    printf("%d.%d.%d\n", TAMSA_VERSION_MAJOR, TAMSA_VERSION_MINOR, TAMSA_VERSION_PATCH);
    return 0;
}
