/*
 * Loads the route library, then fills its MeroLib binding with the looked-up addresses. The owner
 * is created before either step, so an error that leaves loadMeroLib destroys it together with
 * what it already holds. Symbol names are built by formatSymbolName, whose variadic helper hands
 * them to the debug library's hook.
 */
#include "support/mero/loadMeroLib.h"

#include <dlfcn.h>
#include <stdarg.h>

#include <algorithm>

#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"
#include "support/qxerr.h"
#include "support/qxsdbg.h"
#include "support/resolveSymbols.h"

namespace qxmeroapi::dynlib {

namespace {

constexpr std::size_t kSymbolNameSize = 256;

int formatThroughHook(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // With no hook set, the buffer is left untouched and the count is 0.
  const int count = qxsdbg_settings.format != nullptr ? qxsdbg_settings.format(buffer, size, format, args) : 0;
  va_end(args);
  return count;
}

}  // namespace

int formatSymbolName(char* buffer, std::size_t size, const char* /*format*/, const char* prefix, const char* name,
                     const char* suffix) {
  // Never past the caller's buffer, even when it is smaller than a name.
  return formatThroughHook(buffer, std::min(size, kSymbolNameSize), "%s%s%s", prefix, name, suffix);
}

std::unique_ptr<MeroLibrary> loadMeroLib() {
  auto library = std::make_unique<MeroLibrary>();
  {
    // The inner scope ends this status before the look-ups begin with their own.
    qxerr::ThrowingStatus status;
    library->setHandle(qxdynlib_load("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL, &status));
  }
  MeroLib& binding = library->interface();
  {
    qxerr::ThrowingStatus collected;
    // The same index k picks the name and the slot, which keeps each address with its entry point.
    qxdynlib::resolveSymbols(
        library->handle(), MeroLib::kEntryPointCount,
        [](std::size_t k, char (&symbol)[256]) {
          formatSymbolName(symbol, sizeof symbol, "%s%s%s", "", MeroLib::symbolName(k), "");
        },
        [&binding](std::size_t k, void* address) { binding.setEntryPoint(k, address); }, &collected);
  }
  return library;
}

}  // namespace qxmeroapi::dynlib
