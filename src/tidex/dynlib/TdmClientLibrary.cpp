#include "tidex/dynlib/TdmClientLibrary.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdarg>

#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"
#include "support/qxsdbg.h"

namespace qxtidex::dynlib {

const char* const functionNames[kFunctionCount + 1] = {
#define QXTDMAPI_NAME(name, result, parameters, arguments) "qxtdmapi_" #name,
    QXTDMAPI_FUNCTIONS(QXTDMAPI_NAME)
#undef QXTDMAPI_NAME
    nullptr};

namespace {

// The process-wide holder: the one loaded library, or nothing until the
// first load succeeds, and the recursive priority-inheriting mutex that
// serialises loading.
class TdmClientLibraryHolder {
public:
    TdmClientLibraryHolder() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~TdmClientLibraryHolder() { pthread_mutex_destroy(&mutex); }

    pthread_mutex_t mutex;
    std::shared_ptr<TdmClientLibrary> library;
};

TdmClientLibraryHolder& holder() {
    static TdmClientLibraryHolder instance;
    return instance;
}

class HolderLock {
public:
    explicit HolderLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~HolderLock() { pthread_mutex_unlock(&mutex_); }
    HolderLock(const HolderLock&) = delete;
    HolderLock& operator=(const HolderLock&) = delete;

private:
    pthread_mutex_t& mutex_;
};

int formatWithHook(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = qxsdbg_settings.format(buffer, size, format, args);
    va_end(args);
    return count;
}

} // namespace

void formatSymbolName(char (&buffer)[256], const char* prefix, const char* name, const char* suffix) {
    formatWithHook(buffer, sizeof buffer, "%s%s%s", prefix, name, suffix);
    buffer[sizeof buffer - 1] = '\0';
}

void loadTdmClientSymbols(void* handle, void** entryPoints, qxerr_Status* status, const char* prefix,
                          const char* suffix) {
    if (status->code < 0)
        return;
    qxerr_Status symbolStatus = QXERR_STATUS_INIT;
    for (int k = 0; k < kFunctionCount; ++k) {
        char name[256];
        formatSymbolName(name, prefix, functionNames[k], suffix);
        symbolStatus.code = 0;
        qxerr_setJson(&symbolStatus, nullptr);
        entryPoints[k] = qxdynlib_getSymbol(handle, name, &symbolStatus);
        qxerr_mergeStatus(status, &symbolStatus, nullptr);
    }
    symbolStatus.reallocJson(&symbolStatus, 0);
}

std::shared_ptr<TdmClientLibrary> loadTdmClientLibrary() {
    TdmClientLibraryHolder& h = holder();
    HolderLock lock(h.mutex);
    if (!h.library) {
        auto library = std::make_shared<TdmClientLibrary>();
        {
            qxerr::ThrowingStatus status;
            library->setHandle(qxdynlib_load(kTdmClientLibraryName, RTLD_NOW | RTLD_GLOBAL, &status));
        }
        {
            qxerr::ThrowingStatus status;
            loadTdmClientSymbols(library->handle(), library->interface().entryPoints(), &status, "", "");
        }
        h.library = library;
    }
    return h.library;
}

} // namespace qxtidex::dynlib
