// A program that registers its exit handler before it loads libtamsa.so.1
// itself, as a host that loads drivers at run time does: the library's own
// exit handlers then all run before the program's. The handler uses a
// session on the resource given as the argument (SessionAtExit.h); unless
// "handler-only" follows, the program does too, first, and leaves its
// session open for the library's teardown.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SessionAtExit.h"

namespace {

sessionatexit::Calls calls;
const char* resource = nullptr;

// Nothing to use when the library could not be resolved.
void useSessionAtExit() {
    if (calls.close != nullptr)
        sessionatexit::useSession(calls, resource, "at exit", true);
}

template <class Function>
bool resolve(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr)
        std::fprintf(stderr, "%s not found\n", name);
    return function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool handlerOnly = argc == 3 && std::strcmp(argv[2], "handler-only") == 0;
    if (argc != 2 && !handlerOnly) {
        std::fprintf(stderr, "usage: %s RESOURCE [handler-only]\n", argv[0]);
        return 2;
    }
    resource = argv[1];
    std::atexit(useSessionAtExit);
    void* library = dlopen(TAMSA_LIBRARY, RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const bool resolved = resolve(library, calls.init, "tamsa_init") &&
                          resolve(library, calls.getTime, "tamsa_GetTime") &&
                          resolve(library, calls.setTimeReference8021AS, "tamsa_SetTimeReference8021AS") &&
                          resolve(library, calls.getAttributeViInt32, "tamsa_GetAttributeViInt32") &&
                          resolve(library, calls.enableTimeStampTrigger, "tamsa_EnableTimeStampTrigger") &&
                          resolve(library, calls.disableTimeStampTrigger, "tamsa_DisableTimeStampTrigger") &&
                          resolve(library, calls.close, "tamsa_close");
    if (!resolved)
        return 1;
    return handlerOnly || sessionatexit::useSession(calls, resource, "program", false) ? 0 : 1;
}
