// Linked into a test executable, this refuses recursive mutex attributes in
// the whole process, so the library cannot create its process-wide mutexes
// when it is loaded. Every other request goes to the system.

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_mutexattr_settype(pthread_mutexattr_t* attributes, int type) {
    if (type == PTHREAD_MUTEX_RECURSIVE) {
        return EINVAL;
    }
    using Real = int (*)(pthread_mutexattr_t*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_mutexattr_settype"));
    return real(attributes, type);
}
