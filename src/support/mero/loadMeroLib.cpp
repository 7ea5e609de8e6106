#include "support/mero/loadMeroLib.h"

#include <dlfcn.h>
#include <stdarg.h>

#include <algorithm>

#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"
#include "support/qxerr.h"
#include "support/qxsdbg.h"

namespace qxmeroapi::dynlib {

namespace {

constexpr std::size_t kSymbolNameSize = 256;

int formatThroughHook(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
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
    qxerr::ThrowingStatus status;
    library->setHandle(qxdynlib_load("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL, &status));
  }
  MeroLib& binding = library->interface();
  {
    qxerr::ThrowingStatus collected;
    // Each symbol has its own record, so every one is looked up, and the
    // merge keeps the first failure.
    qxerr_Status symbolStatus = QXERR_STATUS_INIT;
    for (std::size_t k = 0; k < MeroLib::kEntryPointCount; ++k) {
      char symbol[kSymbolNameSize];
      formatSymbolName(symbol, sizeof symbol, "%s%s%s", "", MeroLib::symbolName(k), "");
      symbolStatus.code = 0;
      qxerr_setJson(&symbolStatus, nullptr);
      binding.setEntryPoint(k, qxdynlib_getSymbol(library->handle(), symbol, &symbolStatus));
      qxerr_mergeStatus(&collected, &symbolStatus, nullptr);
    }
    if (symbolStatus.capacity != 0) symbolStatus.reallocJson(&symbolStatus, 0);
  }
  return library;
}

}  // namespace qxmeroapi::dynlib
