/*
 * Binds the library's entry points at run time by expanding one table into the symbol names, the
 * look-ups and the presence test, so an index means the same entry point in all three.
 */
#include "config/vpxi/DynamicVPXILibrary.h"

#include <dlfcn.h>

#include "support/qxdynlib.h"

namespace qxvpxi {

namespace {

const char* const kSymbolNames[] = {
#define QXVPXI_SYMBOL_NAME(name, result, params, args) "qxvpxi_" #name,
    QXVPXI_ENTRY_POINTS(QXVPXI_SYMBOL_NAME)
#undef QXVPXI_SYMBOL_NAME
};
// symbolName bounds its index by this count, so the build stops if table and count disagree.
static_assert(sizeof kSymbolNames / sizeof kSymbolNames[0] == DynamicVPXILibrary::kEntryPointCount);

}  // namespace

DynamicVPXILibrary::DynamicVPXILibrary(qxerr_Status& status) {
  library_.setHandle(qxdynlib_load("libqxvpxi.so.1", RTLD_NOW | RTLD_GLOBAL, &status));
  if (!isLoaded()) return;
  // One status for every look-up: after the first missing symbol each
  // later look-up returns null at once.
  std::size_t k = 0;
#define QXVPXI_RESOLVE(name, result, params, args) \
  name##_ = reinterpret_cast<decltype(name##_)>(qxdynlib_getSymbol(library_.handle(), kSymbolNames[k++], &status));
  QXVPXI_ENTRY_POINTS(QXVPXI_RESOLVE)
#undef QXVPXI_RESOLVE
}

DynamicVPXILibrary::~DynamicVPXILibrary() = default;

const char* DynamicVPXILibrary::symbolName(std::size_t k) noexcept {
  return k < kEntryPointCount ? kSymbolNames[k] : nullptr;
}

bool DynamicVPXILibrary::hasEntryPoint(std::size_t k) const noexcept {
  std::size_t index = 0;
// Expands to a chain of ifs: for k = 2 the tests against 0 and 1 fail and the third reports on
// openSlotByNumber_.
#define QXVPXI_HAS(name, result, params, args) \
  if (index++ == k) return name##_ != nullptr;
  QXVPXI_ENTRY_POINTS(QXVPXI_HAS)
#undef QXVPXI_HAS
  return false;
}

}  // namespace qxvpxi
