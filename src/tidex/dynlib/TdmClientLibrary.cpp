/*
 * Opens the client library and fills the table of entry points that the forwarders in Library call
 * through. loadTdmClientLibrary passes load to the holder, which runs it when no library is there
 * yet and then stores the result. load opens the library and has loadTdmClientSymbols resolve the
 * names, where entry k of functionNames fills entry k of the table.
 */
#include "tidex/dynlib/TdmClientLibrary.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include "api/Globals.h"
#include "support/ProcessFork.h"
#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"
#include "support/qxsdbg.h"
#include "support/resolveSymbols.h"

namespace qxtidex::dynlib {

// Generated from the same list as the Index enumeration in Library, so a name and its forwarder
// share one index.
const char* const functionNames[kFunctionCount + 1] = {
#define QXTDMAPI_NAME(name, result, parameters, arguments) "qxtdmapi_" #name,
    QXTDMAPI_FUNCTIONS(QXTDMAPI_NAME)
#undef QXTDMAPI_NAME
    nullptr};

namespace {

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
    // Ends the text whatever the configurable formatter did with a name that is too long.
    buffer[sizeof buffer - 1] = '\0';
}

void loadTdmClientSymbols(void* handle, void** entryPoints, qxerr_Status* status, const char* prefix,
                          const char* suffix) {
    if (status->code < 0)
        return;
    qxdynlib::resolveSymbols(
        handle, kFunctionCount,
        [&](std::size_t k, char (&name)[256]) { formatSymbolName(name, prefix, functionNames[k], suffix); },
        [entryPoints](std::size_t k, void* address) { entryPoints[k] = address; }, status);
}

namespace {

std::shared_ptr<TdmClientLibrary> load() {
    auto library = std::make_shared<TdmClientLibrary>();
    {
        qxerr::ThrowingStatus status;
        library->setHandle(qxdynlib_load(kTdmClientLibraryName, RTLD_NOW | RTLD_GLOBAL, &status));
    }
    {
        qxerr::ThrowingStatus status;
        // Needs the handle set by the block above. If either block throws, the holder has not been
        // touched, and the local reference to the library is released.
        loadTdmClientSymbols(library->handle(), library->interface().entryPoints(), &status, "", "");
    }
    return library;
}

} // namespace

// The load runs outside the holder's mutex: the library's constructors may
// take as long as they like. Threads that need it meanwhile wait for that
// one load without the mutex.
std::shared_ptr<TdmClientLibrary> loadTdmClientLibrary() {
    tamsa::checkGlobalsInitialized();
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    return holder.load.obtain(
        holder.mutex, [&] { return std::static_pointer_cast<TdmClientLibrary>(holder.library); }, load,
        [&](const std::shared_ptr<TdmClientLibrary>& library, bool) {
            // The process id is stored along with the library, so the holder also tells which
            // process loaded it.
            holder.library = library;
            holder.loadedBy = qxdynlib::ProcessFork::processId();
        });
}

} // namespace qxtidex::dynlib
