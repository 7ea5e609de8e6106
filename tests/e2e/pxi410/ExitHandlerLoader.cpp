// A program that registers its exit handler before it loads libtamsa.so.1
// itself, as a host that loads drivers at run time does: the library's own
// exit handlers then all run before the program's. Both the program and
// the handler use the board (BoardAtExit.h); the program leaves its session
// open for the library's teardown.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "BoardAtExit.h"

namespace {

boardatexit::Calls calls;

// Nothing to use when the library could not be resolved.
void useBoardAtExit() {
    if (calls.close != nullptr)
        boardatexit::useBoard(calls, "at exit", true);
}

template <class Function>
bool resolve(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr)
        std::fprintf(stderr, "%s not found\n", name);
    return function != nullptr;
}

}  // namespace

int main() {
    std::atexit(useBoardAtExit);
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
    return resolved && boardatexit::useBoard(calls, "program", false) ? 0 : 1;
}
