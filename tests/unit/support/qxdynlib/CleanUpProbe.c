/* A library that registers its clean-up while it loads, as one with static
 * objects does, and says when the clean-up runs. Where the program offers
 * exitGateTest_whileLoading, the load waits in it with the clean-up
 * registered. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void cleanUp(void) {
    static const char text[] = "the library's clean-up\n";
    (void)!write(1, text, sizeof text - 1);
}

__attribute__((constructor)) static void load(void) {
    atexit(cleanUp);
    void* const found = dlsym(RTLD_DEFAULT, "exitGateTest_whileLoading");
    void (*whileLoading)(void) = NULL;
    /* The one way ISO C lets an object pointer become a function's. */
    memcpy(&whileLoading, &found, sizeof whileLoading);
    if (whileLoading != NULL) {
        whileLoading();
    }
}
